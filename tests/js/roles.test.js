import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeAllowedSites, restrictionSent } from '../../src/roles.js';

test('normalizeAllowedSites', () => {
  const cases = [
    [[undefined, undefined], []],
    [['not a list', ''], []],
    [[undefined, 'https://a.example, https://b.example\nHTTPS://A.EXAMPLE'], ['https://a.example', 'https://b.example']],
    [[['https://a.example', 'https://b.example'], 'https://a.example'], ['https://a.example', 'https://b.example']],
    [[['', null, 0, false, ' , \n\n', 'x.example'], undefined], ['x.example']],
    [[['a.example;b.example c'], ''], ['a.example;b.example c']],
    [[['A.example', 'a.EXAMPLE'], 'b.example'], ['A.example', 'b.example']],
    [[[42], undefined], ['42']],
    [[['\r\nsite.example\r\n'], undefined], ['site.example']],
  ];
  for (const [[sites, single], out] of cases) {
    assert.deepEqual(normalizeAllowedSites(sites, single), out, JSON.stringify([sites, single]));
  }
});

test('a restriction field counts as sent whatever it holds, except null', () => {
  const cases = [
    [{}, false],
    [{ allowed_sites: null, allowed_site: null }, false],
    [{ allowed_sites: [] }, true],
    [{ allowed_site: '' }, true],
    [{ allowed_sites: 0 }, true],
    [{ allowed_sites: null, allowed_site: 'https://a.example' }, true],
  ];
  for (const [msg, sent] of cases) assert.equal(restrictionSent(msg), sent, JSON.stringify(msg));
});
