// The page writes text to the clipboard through the host; it cannot read the clipboard.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launch } from './app.mjs';

const CONTROL = '\uE009';

test('writing text works and reading is refused', async () => {
  const app = await launch();
  try {
    const { session } = app;
    const text = 'TQn9Y2khEsLJW1ChVWFMSMeRDow5KcbLSE';
    assert.deepEqual(await session.invoke('clipboard', 'writeText', { text }), { value: null });

    const read = await session.executeAsync(`
      const done = arguments[0];
      const pasted = document.execCommand('paste');
      navigator.clipboard.readText().then((t) => done({ read: t, pasted }),
                                          (e) => done({ refused: e.name, pasted }));`);
    assert.deepEqual(read, { refused: 'NotAllowedError', pasted: false });
    assert.equal((await session.invoke('clipboard', 'readText')).error,
      'command not granted: clipboard.readText');

    // What the host wrote is what the user pastes.
    await session.execute(`
      const area = document.createElement('textarea');
      area.id = 'paste';
      area.style.cssText = 'position:fixed;top:0;left:0;z-index:9';
      document.body.appendChild(area);`);
    const area = await session.find('#paste');
    await session.click(area);
    await session.command('POST', '/actions', {
      actions: [{
        type: 'key', id: 'keyboard',
        actions: [{ type: 'keyDown', value: CONTROL }, { type: 'keyDown', value: 'v' },
                  { type: 'keyUp', value: 'v' }, { type: 'keyUp', value: CONTROL }],
      }],
    });
    await session.command('DELETE', '/actions');
    assert.equal(await session.execute(`return document.getElementById('paste').value`), text);
  } finally {
    await app.close();
  }
});
