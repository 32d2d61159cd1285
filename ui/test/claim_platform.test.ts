// Where the claim page finds a check's code in its address: Telegram's start parameter in the
// query, or in the fragment (on its own or inside the init data), else the bare fragment.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { codeOfAddress } from '../src/claim/platform';

const CODE = 'ctTAiDppECk31iMUcbXbtiBP5RKWFwgnkq5GjQGj82Ixg';

test('the code is read from each form of address Telegram and the site give', () => {
  const initData = encodeURIComponent(`query_id=AAE&user=%7B%22id%22%3A1%7D&start_param=${CODE}&hash=ab`);
  const cases: [string, string, string][] = [
    [`?tgWebAppStartParam=${CODE}`, '', CODE],
    [`?tgWebAppStartParam=${CODE}`, '#tgWebAppData=x', CODE],
    ['', `#tgWebAppStartParam=${CODE}&tgWebAppVersion=7.0`, CODE],
    ['', `#tgWebAppData=${initData}&tgWebAppVersion=7.0`, CODE],
    ['', '#tgWebAppVersion=7.0&tgWebAppPlatform=tdesktop', ''],
    ['', `#${CODE}`, CODE],
    ['?utm=1', `#${CODE}`, CODE],
    ['', '', ''],
    ['', '#', ''],
  ];
  for (const [search, hash, want] of cases) assert.equal(codeOfAddress(search, hash), want, `${search} ${hash}`);
});
