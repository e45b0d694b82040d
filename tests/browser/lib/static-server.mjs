// A static file server for browser tests, bound to 127.0.0.1 on a port the
// kernel picks. Routes map URL prefixes to directories and exact URL paths to
// single files; everything else is 404.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function statOrNull(path) {
  try {
    return statSync(path);
  } catch {
    return null;
  }
}

// Finds the file for a URL path, or null. A directory route serves its
// index.html for the bare prefix and never leaves its directory.
function resolve(routes, urlPath) {
  for (const [prefix, target] of routes) {
    if (prefix.endsWith('/')) {
      if (!urlPath.startsWith(prefix)) continue;
      const rest = urlPath.slice(prefix.length) || 'index.html';
      const path = normalize(join(target, rest));
      if (path !== target && !path.startsWith(target.endsWith(sep) ? target : target + sep)) {
        return null;
      }
      const st = statOrNull(path);
      return st?.isFile() ? path : null;
    }
    if (urlPath === prefix) return statOrNull(target)?.isFile() ? target : null;
  }
  return null;
}

// routes: { '/viewer/': '/dir', '/trace/x.json': '/file' }. Resolves to
// { origin, requests, close() }; requests lists every path asked for, with
// its status, for messages.
export async function startStaticServer(routes) {
  const table = Object.entries(routes).map(([prefix, target]) => [prefix, normalize(target)]);
  const requests = [];
  const server = createServer((req, res) => {
    let urlPath;
    try {
      urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      urlPath = null;
    }
    const path = urlPath && (req.method === 'GET' || req.method === 'HEAD') ? resolve(table, urlPath) : null;
    requests.push({ path: urlPath ?? req.url, status: path ? 200 : 404 });
    if (!path) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found\n');
      return;
    }
    res.writeHead(200, {
      'content-type': contentTypes[extname(path).toLowerCase()] ?? 'application/octet-stream',
      'content-length': statSync(path).size,
      'cache-control': 'no-store',
    });
    if (req.method === 'HEAD') res.end();
    else createReadStream(path).pipe(res);
  });
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ok);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((ok) => {
      server.closeAllConnections?.();
      server.close(() => ok());
    }),
  };
}
