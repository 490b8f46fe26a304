// A signalling service and device registry for tests, on 127.0.0.1 with
// ephemeral ports. It registers hosts, admits viewers by ID and password,
// relays the session messages between a paired host and viewer in order, and
// can be scripted to refuse, stay silent, drop sockets or end sessions.
import http from 'node:http';
import net from 'node:net';
import { WebSocketServer } from 'ws';

export const RELAYED_TYPES = new Set([
  'offer', 'answer', 'ice', 'relay_input', 'relay_clipboard', 'relay_frame',
  'cursor_shape', 'session_control', 'prefer_jpeg',
]);

export async function waitFor(predicate, { timeout = 10000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export class SignalingService {
  constructor() {
    this.connections = []; // every socket ever accepted, in order
    this.hosts = new Map(); // registered id -> connection
    this.servers = [];
    // register: 'ok' | 'silent' | 'drop' | {error: text}
    // connect: null (normal rules) | {error: text} | 'silent' (no answer)
    // allowedSites / allowedSite: sent with viewer_joined when set
    // dropIce: ICE candidates are not passed on (no direct path can form)
    this.script = { register: 'ok', connect: null, allowedSites: undefined, allowedSite: undefined, dropIce: false };
    // registry mode: 'approved' | 'pending' | 'no-device' | 'error-json' | 'not-json'
    this.registry = { mode: 'approved', requests: [] };
  }

  // Starts one endpoint (HTTP + WebSocket on any path) and returns its URLs.
  // `host` '0.0.0.0' serves every address of the namespace (the URLs then name
  // loopback; callers on other hosts put their own address in). Port 0 picks one.
  async listen(host = '127.0.0.1', port = 0) {
    const server = http.createServer((req, res) => this.#http(req, res));
    const wss = new WebSocketServer({ server });
    wss.on('connection', (sock, req) => this.#accept(sock, req, server));
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, resolve);
    });
    this.servers.push({ server, wss });
    const bound = server.address().port;
    const addr = host === '0.0.0.0' ? '127.0.0.1' : host;
    return { port: bound, ws: `ws://${addr}:${bound}`, api: `http://${addr}:${bound}` };
  }

  async close() {
    for (const c of this.connections) c.sock.terminate();
    for (const { server, wss } of this.servers) {
      wss.close();
      await new Promise((resolve) => server.close(resolve));
    }
  }

  // --- test controls ---

  received(type) {
    return this.connections.flatMap((c) => c.received.filter((m) => !type || m.type === type).map((m) => ({ conn: c, msg: m })));
  }

  hostConnection(id) {
    return this.hosts.get(String(id));
  }

  send(conn, msg) {
    if (conn.sock.readyState === 1) conn.sock.send(JSON.stringify(msg));
  }

  forceDisconnect(conn) {
    this.send(conn, { type: 'force_disconnect' });
  }

  drop(conn) {
    conn.sock.terminate();
  }

  // --- protocol ---

  #accept(sock, req, server) {
    const conn = {
      n: this.connections.length + 1,
      port: server.address().port,
      path: req.url,
      sock,
      received: [],
      role: null,
      id: null,
      peer: null,
      closed: false,
    };
    this.connections.push(conn);
    sock.on('message', (data, isBinary) => {
      if (isBinary) return;
      let msg;
      try {
        msg = JSON.parse(String(data));
      } catch {
        return;
      }
      conn.received.push(msg);
      this.#handle(conn, msg);
    });
    sock.on('close', () => {
      conn.closed = true;
      if (conn.role === 'host' && this.hosts.get(conn.id) === conn) this.hosts.delete(conn.id);
      const peer = conn.peer;
      if (peer) {
        peer.peer = null;
        conn.peer = null;
        this.send(peer, { type: 'peer_left' });
      }
    });
  }

  #handle(conn, msg) {
    switch (msg.type) {
      case 'register_host': {
        const rule = this.script.register;
        if (rule === 'silent') return;
        if (rule === 'drop') {
          conn.sock.terminate();
          return;
        }
        if (rule && rule.error) {
          this.send(conn, { type: 'error', message: rule.error });
          return;
        }
        conn.role = 'host';
        conn.id = String(msg.id);
        conn.password = String(msg.password);
        this.hosts.set(conn.id, conn);
        this.send(conn, { type: 'register_ok' });
        return;
      }
      case 'connect': {
        conn.role = 'viewer';
        if (this.script.connect === 'silent') return;
        if (this.script.connect && this.script.connect.error) {
          this.send(conn, { type: 'error', message: this.script.connect.error });
          return;
        }
        const host = this.hosts.get(String(msg.targetId));
        if (!host || host.closed) {
          this.send(conn, { type: 'error', message: 'Host not found' });
          return;
        }
        if (host.password !== String(msg.password)) {
          this.send(conn, { type: 'error', message: 'Wrong password' });
          return;
        }
        if (host.peer) host.peer.peer = null;
        host.peer = conn;
        conn.peer = host;
        this.send(conn, { type: 'connect_ok', targetId: host.id });
        const joined = { type: 'viewer_joined' };
        if (this.script.allowedSites !== undefined) joined.allowed_sites = this.script.allowedSites;
        if (this.script.allowedSite !== undefined) joined.allowed_site = this.script.allowedSite;
        this.send(host, joined);
        return;
      }
      case 'ping':
        this.send(conn, { type: 'pong' });
        return;
      default:
        if (msg.type === 'ice' && this.script.dropIce) return;
        if (RELAYED_TYPES.has(msg.type) && conn.peer) this.send(conn.peer, msg);
    }
  }

  #http(req, res) {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Methods': 'POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    if (req.method !== 'POST' || req.url !== '/api/devices/register') {
      res.writeHead(404, cors).end();
      return;
    }
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {
        // recorded as sent
      }
      this.registry.requests.push({ headers: req.headers, body: parsed, raw: body });
      const json = { ...cors, 'Content-Type': 'application/json' };
      switch (this.registry.mode) {
        case 'approved':
          res.writeHead(200, json).end(JSON.stringify({ device: { approved: true, id: parsed?.device_id } }));
          break;
        case 'pending':
          res.writeHead(200, json).end(JSON.stringify({ device: { approved: false } }));
          break;
        case 'no-device':
          res.writeHead(200, json).end(JSON.stringify({ ok: true }));
          break;
        case 'error-json':
          res.writeHead(403, json).end(JSON.stringify({ error: 'forbidden' }));
          break;
        default:
          res.writeHead(200, { ...cors, 'Content-Type': 'text/plain' }).end('not json');
      }
    });
  }
}

// A TCP endpoint that accepts connections and never answers (hang) or resets
// them at once (reset); it counts the attempts.
export async function startDeadEndpoint(mode = 'hang') {
  const sockets = new Set();
  let count = 0;
  const server = net.createServer((s) => {
    count += 1;
    if (mode === 'reset') {
      s.destroy();
      return;
    }
    sockets.add(s);
    s.on('error', () => {});
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  return {
    url: `ws://127.0.0.1:${port}`,
    get count() {
      return count;
    },
    close: async () => {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
