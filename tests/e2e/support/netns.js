// Two test hosts on one machine: network namespaces "host" and "viewer", each
// joined by a veth pair to the namespace the test runs in (the hub), which
// routes between them and runs the test services. Every address lives only
// inside these namespaces; everything is removed again by `destroy`.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';

function ip(...args) {
  return execFileSync('ip', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}
function run(cmd, args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

export class TestNetwork {
  // Subnets 10.231.1.0/24 (host side) and 10.231.2.0/24 (viewer side).
  static create() {
    const tag = crypto.randomBytes(3).toString('hex');
    const net = new TestNetwork(tag);
    try {
      net.#build();
    } catch (e) {
      net.destroy();
      throw e;
    }
    return net;
  }

  constructor(tag) {
    this.tag = tag;
    this.sides = {
      host: { ns: `qv-host-${tag}`, hubIf: `qvh-${tag}`, nsIf: 'eth0', hubAddr: '10.231.1.1', addr: '10.231.1.2' },
      viewer: { ns: `qv-view-${tag}`, hubIf: `qvv-${tag}`, nsIf: 'eth0', hubAddr: '10.231.2.1', addr: '10.231.2.2' },
    };
    this.made = [];
  }

  #build() {
    run('sysctl', ['-q', '-w', 'net.ipv4.ip_forward=1']);
    ip('link', 'set', 'lo', 'up');
    for (const side of Object.values(this.sides)) {
      ip('netns', 'add', side.ns);
      this.made.push(side.ns);
      ip('link', 'add', side.hubIf, 'type', 'veth', 'peer', 'name', side.nsIf, 'netns', side.ns);
      ip('addr', 'add', `${side.hubAddr}/24`, 'dev', side.hubIf);
      ip('link', 'set', side.hubIf, 'up');
      this.exec(side.ns, 'ip', ['link', 'set', 'lo', 'up']);
      this.exec(side.ns, 'ip', ['addr', 'add', `${side.addr}/24`, 'dev', side.nsIf]);
      this.exec(side.ns, 'ip', ['link', 'set', side.nsIf, 'up']);
      // The web view gathers candidates only where a default route exists.
      this.exec(side.ns, 'ip', ['route', 'add', 'default', 'via', side.hubAddr]);
    }
  }

  exec(ns, cmd, args) {
    return ip('netns', 'exec', ns, cmd, ...args);
  }

  // The command line that runs `cmd` inside a side's namespace.
  wrap(sideName, cmd, args) {
    return { cmd: 'ip', args: ['netns', 'exec', this.sides[sideName].ns, cmd, ...args] };
  }

  // Drops every packet routed between the two sides (the direct peer path);
  // both still reach the hub's services.
  blockDirectPath() {
    const table = `qv_${this.tag}`;
    execFileSync('nft', ['-f', '-'], {
      input: `table inet ${table} {
        chain between_sides {
          type filter hook forward priority 0; policy accept;
          iifname "${this.sides.host.hubIf}" drop
          iifname "${this.sides.viewer.hubIf}" drop
        }
      }\n`,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.blocked = table;
  }

  unblockDirectPath() {
    if (!this.blocked) return;
    try { run('nft', ['delete', 'table', 'inet', this.blocked]); } catch { /* already gone */ }
    this.blocked = null;
  }

  destroy() {
    this.unblockDirectPath();
    for (const side of Object.values(this.sides)) {
      try { ip('link', 'del', side.hubIf); } catch { /* never made */ }
    }
    for (const ns of this.made) {
      try { ip('netns', 'del', ns); } catch { /* already gone */ }
    }
    this.made = [];
  }
}
