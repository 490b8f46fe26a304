// A static HTTPS file server on 127.0.0.1 for the updater tests: serves the
// files of one folder, answers 404 for anything else, and logs every request.
// usage: node update_feed.mjs <root> <cert.pem> <key.pem> <port-file> <log-file>
import { appendFileSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join, normalize, sep } from 'node:path';

const [root, certFile, keyFile, portFile, logFile] = process.argv.slice(2);

const server = createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'https://feed').pathname);
  appendFileSync(logFile, `${req.method} ${path} ${req.headers.accept ?? ''}\n`);
  const file = normalize(join(root, path));
  let body;
  try {
    if (!file.startsWith(root + sep)) throw new Error('outside the root');
    body = readFileSync(file);
  } catch {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  res.writeHead(200, { 'Content-Length': body.length });
  res.end(body);
});

server.listen(0, '127.0.0.1', () => {
  writeFileSync(`${portFile}.tmp`, String(server.address().port));
  renameSync(`${portFile}.tmp`, portFile);
});
process.on('SIGTERM', () => process.exit(0));
// The test holds our stdin open; when it goes away, so do we.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
