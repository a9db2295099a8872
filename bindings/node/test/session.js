// A session of the JavaScript package on the simulated reader, as an
// application has it: ports, open, watch for the card, connect, log in,
// write and read a block, a value block, an NDEF message, a wrong key as an
// Error, the removal, unwatch and close, and a reader closed while watched.
//   node session.js READERSIM.EXE VERSION
// Prints "session: ok" and exits 0 when every step gave what it should.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const readerkit = require('readerkit');

const [readersim, expectedVersion] = process.argv.slice(2);
const kWait = 15000;

function sim(...args) {
  const run = childProcess.spawnSync(readersim, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.status !== 0) {
    throw new Error(`readersim ${args.join(' ')}: ${run.error || `exit ${run.status}`} ${run.stdout}${run.stderr}`);
  }
}

// The next event of the emitter, within the bound.
function next(emitter, event) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event} within ${kWait} ms`)), kWait);
    emitter.once(event, (value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

function expectStatus(call, status, code) {
  assert.throws(call, (error) => {
    assert.ok(error instanceof Error, 'an Error');
    assert.ok(error instanceof readerkit.ReaderKitError);
    assert.strictEqual(error.status, status);
    if (code !== undefined) {
      assert.strictEqual(error.code, code);
    }
    assert.ok(error.text.length > 0, 'with its text');
    assert.ok(error.message.includes(error.text));
    return true;
  });
}

async function main() {
  assert.strictEqual(readerkit.version(), expectedVersion);
  assert.ok(readerkit.ports().includes('COM1'), 'port discovery lists COM1');
  assert.deepStrictEqual([...readerkit.accessKey('')], [255, 255, 255, 255, 255, 255]);

  const reader = readerkit.open('COM1');
  reader.watch();
  const arrival = next(reader, 'arrival');
  sim('put', 'card1k', 'COM1');
  assert.deepStrictEqual(await arrival, { cardType: 1, type: 'Mifare 1K' });

  const card = reader.connectCard();
  assert.strictEqual(card.type, 'Mifare 1K');
  assert.strictEqual(card.uid, '11223344');
  assert.strictEqual(card.sectorCount, 16);
  reader.login(1, 'A', 'FFFFFFFFFFFF');
  const data = Buffer.from('readerkit for JS');
  reader.writeBlock(4, data);
  assert.deepStrictEqual(reader.readBlock(4), data);
  reader.writeValue(5, 100);
  assert.strictEqual(reader.increment(5, 5), 105);
  assert.strictEqual(reader.decrement(5, 7), 98);
  assert.strictEqual(reader.readValue(5), 98);
  assert.deepStrictEqual(reader.readData(16, 16, [4, 5]).subarray(0, 4),
    Buffer.from([98, 0, 0, 0]));

  // A wrong key is the driver's "Login failed".
  expectStatus(() => reader.login(2, 'A', [0, 0, 0, 0, 0, 0]), -4011, 'LOGIN_FAILED');
  assert.throws(() => reader.login(2, 'C', 'FFFFFFFFFFFF'), TypeError);
  assert.throws(() => reader.writeBlock(4, Buffer.alloc(15)), RangeError);

  // An NDEF message, as phones read it.
  reader.ndefFormat('B0B1B2B3B4B5');
  assert.ok(reader.ndefCapacity() > 700);
  const uri = Buffer.concat([Buffer.from([0xd1, 0x01, 0x0d, 0x55, 0x04]),
    Buffer.from('example.com/')]);
  reader.ndefWrite(uri);
  assert.deepStrictEqual(reader.ndefRead(), uri);
  // Bytes that are no NDEF message are refused, saying why; the card keeps its message.
  assert.throws(() => reader.ndefWrite('hello'), TypeError, 'text is no bytes');
  expectStatus(() => reader.ndefWrite([1, 2, 3]), 10022);
  assert.throws(() => reader.ndefWrite(Buffer.from([1, 2, 3])), /malformed: the record at byte 0/);
  assert.deepStrictEqual(reader.ndefRead(), uri);

  // A trailer that would freeze its sector for good needs { irreversible: true }.
  reader.login(15, 'B', 'B0B1B2B3B4B5');
  expectStatus(() => reader.writeTrailer(15, 'D3F7D3F7D3F7', 'B0B1B2B3B4B5', [1, 1, 1, 7]),
    10021);
  reader.writeTrailer(15, 'D3F7D3F7D3F7', 'B0B1B2B3B4B5', [2, 2, 2, 6], { irreversible: true });
  assert.deepStrictEqual([...reader.readBlock(63).subarray(6, 9)], [0x07, 0x8f, 0x0f]);
  reader.releaseCard();

  const removal = next(reader, 'removal');
  sim('take', 'COM1');
  await removal;
  await reader.unwatch();
  await reader.close();
  expectStatus(() => reader.connectCard(), 0x80070006 | 0);

  // Closed while watched, with an event on its way: the Promise resolves.
  const watched = readerkit.open('COM1');
  watched.watch();
  const again = next(watched, 'arrival');
  sim('put', 'card1k', 'COM1');
  await again;
  sim('take', 'COM1');
  await watched.close();
  await watched.close();
  sim('put', 'card1k', 'COM1');
  console.log('session: ok');
}

main().then(() => process.exit(0), (error) => {
  console.log(`session failed: ${error.stack}`);
  process.exit(1);
});
