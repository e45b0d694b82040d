// The headline: each trace's health figures, for the whole trace and each
// plotted session, exactly as `qm-json --format health` writes them; a
// value outside its sensible range is marked with the reason, and each
// value leads to the plot that shows it on the time axis. Two traces are
// set side by side with their difference.

const healthGroups = [['video', 'Video'], ['audio', 'Audio'], ['', 'Pipeline']];

function figureLabel(name) {
  return name.split('.').pop().replace(/_us$/, '').replace(/_pct$/, ' share').replace(/^e2e/, 'end to end')
    .replace(/_/g, ' ');
}

function figureText(value, unit) {
  if (value === null || value === undefined) return '–';
  if (unit === 'us') return duration(value * 1e3);
  if (unit === '%') return `${value < 10 ? value.toFixed(2) : value.toFixed(1)} %`;
  return int(value);
}

function differenceText(a, b, unit) {
  if (typeof a !== 'number' || typeof b !== 'number') return '–';
  const d = b - a;
  const sign = d > 0 ? '+' : d < 0 ? '−' : '±';
  const size = unit === 'us' ? duration(Math.abs(d) * 1e3) : unit === '%' ? `${Math.abs(d).toFixed(2)} points`
    : int(Math.abs(d));
  return a !== 0 && unit !== '%' ? `${sign}${size} (${sign}${Math.abs((d / a) * 100).toFixed(1)} %)` : `${sign}${size}`;
}

// The chart that shows a figure of a process, or null.
function plotOf(definition, process, ti) {
  const [kind, ...names] = (definition.from || '').split(' ');
  const label = compare ? `${letters[ti]} ${processName(process)}` : processName(process);
  if (kind === 'journey') return document.getElementById(`journey-${names[0]}`);
  const keys = compare
    ? { rate: names.map((n) => `rate:${n}`), rates: names.map((n) => `rate:${n}`), marker: ['markers:compare'],
      tracks: names.map((n) => `counter:${n}`) }[kind]
    : { rate: names.map((n) => `rate:${label} ${n}`), rates: names.map((n) => `rate:${label} ${n}`),
      marker: [`markers:${label}`], tracks: names.map((n) => `counter:${label} ${n}`) }[kind];
  for (const key of keys || []) {
    const found = document.querySelector(`[data-chart="${CSS.escape(key)}"], [data-counter="${CSS.escape(key.replace(/^counter:/, ''))}"]`);
    if (found) return found;
  }
  return null;
}

function goTo(target) {
  if (!target) return;
  target.scrollIntoView({ block: 'center' });
  target.classList.remove('flash');
  void target.offsetWidth; // restarts the animation
  target.classList.add('flash');
}

function healthCell(health, scope, name, ti, process) {
  const definition = health.definitions[name];
  const value = scope.figures[name];
  const out = scope.out_of_range.find((o) => o.figure === name);
  const few = scope.few_samples[name];
  const text = figureText(value, definition.unit) + (few !== undefined ? ' †' : '');
  const reasons = [out ? out.reason : null, few !== undefined ? `from ${int(few)} samples, fewer than 20` : null]
    .filter(Boolean).join('; ');
  const cell = el('td', {
    class: `num${out ? ' out' : ''}`, 'data-figure': name, 'data-scope': process ? `process-${process.process}` : 'trace',
    'data-trace': ti, 'data-value': JSON.stringify(value), title: reasons || definition.about,
  });
  // The plots are drawn after the headline: found when followed.
  const find = (e) => {
    e.preventDefault();
    const ps = process ? [process] : traces[ti].processes.filter((p) => p.plotted);
    for (const p of ps) {
      const target = plotOf(definition, p, ti);
      if (target) return goTo(target);
    }
    return goTo(document.getElementById('sessions'));
  };
  cell.append(value === null ? text : el('a', { href: '#', class: 'find', onclick: find }, text));
  return cell;
}

function healthRows(health, columns) {
  // columns: [{ head, cell(name) }]
  const rows = [];
  for (const [prefix, group] of healthGroups) {
    const names = Object.keys(health.definitions).filter((n) => (prefix ? n.startsWith(`${prefix}.`) : !n.includes('.')));
    if (names.length === 0) continue;
    rows.push(el('tr', { class: 'group' }, el('th', { colspan: columns.length + 1 }, group)));
    for (const name of names) {
      const d = health.definitions[name];
      rows.push(el('tr', { 'data-row': name },
        el('th', { title: d.about }, figureLabel(name), el('span', { class: 'unit' }, d.unit === 'us' ? '' : ` ${d.unit}`)),
        columns.map((c) => c.cell(name))));
    }
  }
  return rows;
}

// Each figure out of its range once, with the reason and where.
function reasonList(health, ti) {
  const byFigure = new Map();
  const scopes = [[null, health], ...health.sessions.map((s) => [s, s])];
  for (const [session, scope] of scopes) {
    for (const o of scope.out_of_range) {
      if (!byFigure.has(o.figure)) byFigure.set(o.figure, { reason: o.reason, where: [] });
      byFigure.get(o.figure).where.push(`${session ? processName(session) : 'whole trace'} ` +
        `${figureText(o.value, health.definitions[o.figure].unit)}`);
    }
  }
  if (byFigure.size === 0) return el('p', { class: 'note', 'data-trace': ti }, 'Every figure is within its sensible range.');
  return el('ul', { class: 'reasons', 'data-trace': ti }, [...byFigure].map(([name, { reason, where }]) =>
    el('li', { 'data-out-of-range': name }, `${reason}: ${where.join(', ')}`)));
}

function healthTable(trace, ti) {
  const h = trace.health;
  const sessions = h.sessions;
  const columns = [{ head: 'whole trace', cell: (n) => healthCell(h, h, n, ti, null) },
    ...sessions.map((s) => ({ head: processName(s), cell: (n) => healthCell(h, s, n, ti, s) }))];
  const box = el('div', { class: 'health', 'data-trace': ti });
  box.append(el('table', { class: 'health-figures', 'data-table': 'health', 'data-trace': ti },
    el('tr', {}, el('th', {}, ''), columns.map((c) => el('th', { class: 'num' }, c.head))),
    healthRows(h, columns)));
  box.append(reasonList(h, ti));
  const notes = ['† a quantile from fewer than 20 samples.', 'Each value leads to the plot that shows it.'];
  if (h.sessions_not_listed > 0) {
    notes.push(`The whole trace counts ${int(h.sessions_not_listed)} more sessions than are listed here.`);
  }
  box.append(el('p', { class: 'note' }, notes.join(' ')));
  return box;
}

// Two traces: the whole traces side by side, with B's difference from A.
function healthComparison() {
  const [a, b] = traces.map((t) => t.health);
  const head = (ti) => el('span', { title: traces[ti].label }, letters[ti], el('br'),
    el('span', { class: 'unit' }, traces[ti].label.split('/').pop()));
  const columns = [{ head: head(0), cell: (n) => healthCell(a, a, n, 0, null) },
    { head: head(1), cell: (n) => healthCell(b, b, n, 1, null) },
    { head: 'B − A', cell: (n) => el('td', { class: 'num', 'data-difference': n }, differenceText(a.figures[n], b.figures[n], a.definitions[n].unit)) }];
  const box = el('div', { class: 'health' });
  box.append(el('table', { class: 'health-figures', 'data-table': 'health-compare' },
    el('tr', {}, el('th', {}, ''), columns.map((c) => el('th', { class: 'num' }, c.head))),
    healthRows(a, columns)));
  traces.forEach((t, ti) => {
    box.append(el('h4', {}, `Out of range in ${traceName(ti)}`), reasonList(t.health, ti));
  });
  box.append(el('details', {}, el('summary', {}, 'Each session of both traces'),
    traces.map((t, ti) => [el('h4', {}, traceName(ti)), healthTable(t, ti)])));
  return box;
}

function healthSection(container) {
  container.append(el('h2', { id: 'health' }, 'Playback health'));
  if (compare) container.append(healthComparison());
  else container.append(healthTable(traces[0], 0));
}
