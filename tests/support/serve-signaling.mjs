// The test signalling service and device registry as a program of its own, for
// running copies by hand: node tests/support/serve-signaling.mjs [HOST] [PORT]
// It prints each message's type as it arrives (never its contents); the line
// "kick" on standard input sends force_disconnect to every paired socket.
import readline from 'node:readline';
import { SignalingService } from './signaling-service.js';

const [host = '0.0.0.0', port = '7070'] = process.argv.slice(2);
const service = new SignalingService();
const { port: bound } = await service.listen(host, Number(port));
console.log(`signalling service and device registry on ${host}:${bound} (WebSocket on any path, POST /api/devices/register)`);

const shown = new Map(); // connection -> messages already printed
setInterval(() => {
  for (const c of service.connections) {
    for (const m of c.received.slice(shown.get(c) ?? 0)) {
      if (m.type !== 'ping') console.log(`#${c.n} ${c.role ?? '?'} ${m.type}`);
    }
    shown.set(c, c.received.length);
  }
}, 200);

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line.trim() !== 'kick') return;
  for (const c of service.connections) if (c.peer) service.forceDisconnect(c);
});
process.on('SIGINT', async () => {
  await service.close();
  process.exit(0);
});
