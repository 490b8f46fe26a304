// Serves the page from src/ on 127.0.0.1, with settings.js replaced by the
// endpoints a test gives.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export function settingsModule({ serverWs, serverWsFallback, serverApi, iceServers = [] }) {
  return [
    `export const SERVER_WS = ${JSON.stringify(serverWs)};`,
    `export const SERVER_WS_FALLBACK = ${JSON.stringify(serverWsFallback)};`,
    `export const SERVER_API = ${JSON.stringify(serverApi)};`,
    `export const ICE_SERVERS = ${JSON.stringify(iceServers)};`,
    '',
  ].join('\n');
}

export async function startStaticServer(settings) {
  let settingsText = settingsModule(settings);
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/') rel = '/index.html';
    if (rel === '/settings.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
      res.end(settingsText);
      return;
    }
    const file = path.resolve(SRC, '.' + rel);
    if (!file.startsWith(SRC + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/index.html`,
    setSettings(next) {
      settingsText = settingsModule(next);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
