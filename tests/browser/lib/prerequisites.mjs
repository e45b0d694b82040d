// Decides whether a browser test can run here. Only node builtins are
// imported, so that a machine without node_modules gets a clear skip or
// failure instead of a module-not-found stack trace.
import { accessSync, constants, existsSync } from 'node:fs';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

// CTest's SKIP_RETURN_CODE for the browser tests.
export const SKIP_EXIT_CODE = 77;

export const packageDir = join(dirname(fileURLToPath(import.meta.url)), '..');
export const nodeModulesDir = join(packageDir, 'node_modules');

function isExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// $CHROMIUM names the browser explicitly; otherwise the first `chromium` on
// PATH (Debian installs /usr/bin/chromium). Never a browser that a package
// downloaded for itself.
export function findChromium(env = process.env) {
  if (env.CHROMIUM) return isExecutable(env.CHROMIUM) ? env.CHROMIUM : null;
  for (const dir of (env.PATH ?? '').split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, 'chromium');
    if (isExecutable(candidate)) return candidate;
  }
  return null;
}

// What is missing for a browser test, as sentences; empty when nothing is.
export function missingPrerequisites(requiredPackages, env = process.env) {
  const missing = [];
  if (!findChromium(env)) {
    missing.push(env.CHROMIUM ? `CHROMIUM=${env.CHROMIUM} is not an executable`
                              : 'no chromium on PATH (set CHROMIUM to its path)');
  }
  for (const name of requiredPackages) {
    if (!existsSync(join(nodeModulesDir, name, 'package.json'))) {
      missing.push(`npm package ${name} is not installed in ${nodeModulesDir}`);
    }
  }
  return missing;
}

// Exits when the test cannot run: with SKIP_EXIT_CODE, unless
// QM_REQUIRE_BROWSER is set (as CI does), in which case it is a failure.
export function requirePrerequisites(program, requiredPackages) {
  const missing = missingPrerequisites(requiredPackages);
  if (missing.length === 0) return;
  const required = Boolean(process.env.QM_REQUIRE_BROWSER);
  for (const m of missing) console.error(`${program}: ${m}`);
  console.error(`${program}: run scripts/install-deps.sh to install them`);
  if (required) {
    console.error(`${program}: QM_REQUIRE_BROWSER is set, so this is a failure`);
    process.exit(1);
  }
  console.error(`${program}: skipped`);
  process.exit(SKIP_EXIT_CODE);
}

// The test's string options, every one of them required; exits with 2 and
// says which is missing otherwise. Any test also takes --only NAME
// (repeatable), which selectCases reads.
export function requiredArgs(program, names, argv = process.argv.slice(2)) {
  const options = Object.fromEntries(names.map((n) => [n, { type: 'string' }]));
  options.only = { type: 'string', multiple: true };
  const { values } = parseArgs({ args: argv, options });
  for (const n of names) {
    if (!values[n]) {
      console.error(`${program}: --${n} is required`);
      process.exit(2);
    }
  }
  return values;
}

// The cases that --only names (all of them without it), in their order;
// a name that is no case's exits with 2, listing the names there are.
export function selectCases(program, cases, only) {
  if (!only || only.length === 0) return cases;
  const names = cases.map((c) => c.name);
  const unknown = only.filter((n) => !names.includes(n));
  if (unknown.length > 0) {
    console.error(`${program}: no case ${unknown.join(', ')}; the cases are ${names.join(', ')}`);
    process.exit(2);
  }
  return cases.filter((c) => only.includes(c.name));
}
