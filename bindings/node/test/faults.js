// The JavaScript package at its edges, on the simulated reader: a reader
// closed is closed at once (never a freed handle passed on, never another
// reader's card), every failure is an exception however often it comes, and
// every argument is checked before any call; each card call in both its
// forms, thrown by the Sync one and a rejection of the asynchronous one.
//   node faults.js READERSIM.EXE
// Prints "faults: ok" and exits 0 when every step gave what it should.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const koffi = require('koffi');
const path = require('path');
const readerkit = require('readerkit');

const [readersim] = process.argv.slice(2);
const RK_E_READER_CLOSED = 0x80070006 | 0;

function sim(...args) {
  const run = childProcess.spawnSync(readersim, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.status !== 0) {
    throw new Error(`readersim ${args.join(' ')}: exit ${run.status} ${run.stdout}${run.stderr}`);
  }
}

function hasStatus(status, code) {
  return (error) => {
    assert.ok(error instanceof readerkit.ReaderKitError, `${error}`);
    assert.strictEqual(error.status, status);
    if (code !== undefined) {
      assert.strictEqual(error.code, code, `the code of ${status}`);
    }
    return true;
  };
}

// The card call fails in both forms as check says (an Error class, or a
// function that accepts the error): the Sync form throws, the asynchronous
// one throws nothing and returns a Promise that rejects. between() runs
// after the first (a failure the card refused halts it till the next login).
async function failsBothWays(reader, name, args, check, between = () => {}) {
  assert.throws(() => reader[`${name}Sync`](...args), check, `${name}Sync`);
  between();
  let promise = null;
  assert.doesNotThrow(() => {
    promise = reader[name](...args);
  }, `${name} rejects, never throws`);
  assert.ok(promise instanceof Promise, `${name} returns a Promise`);
  await assert.rejects(promise, check, name);
}

// A closed reader refuses every call at once, even while its close is on its
// way; it never reaches a reader opened after it, which the DLL may put at
// the same address.
async function closedMeansClosed() {
  assert.throws(() => new readerkit.Reader(), TypeError, 'only open() makes a Reader');

  const first = readerkit.open('COM1');
  first.watch();
  const closing = first.close();
  assert.strictEqual(first.close(), closing, 'a second close is the same Promise');
  assert.strictEqual(first.unwatch(), closing, 'unwatch after close is close');
  await failsBothWays(first, 'connectCard', [], (error) => {
    assert.strictEqual(error.status, RK_E_READER_CLOSED);
    assert.ok(error.message.includes('The reader is closed (0x80070006)'), error.message);
    return true;
  });
  const second = readerkit.open('COM2');
  sim('put', 'other1k', 'COM2');
  const before = second.connectCardSync();
  second.loginSync(1, 'A', 'FFFFFFFFFFFF');
  const untouched = second.readBlockSync(4);
  // Closed comes first, whatever else is wrong with the call.
  const calls = [['connectCard', []], ['login', [1, 'A', 'FFFFFFFFFFFF']],
    ['writeBlock', [4, Buffer.alloc(16, 0xee)]], ['readBlock', [4]], ['ndefRead', []],
    ['readBlock', ['x']], ['writeBlock', [4, 'x']], ['login', [1, 'a', 'x']],
    ['readData', [0, 16, 'x']], ['writeTrailer', [1, 'x', 'x', 'x']], ['ndefLock', ['x']]];
  for (const [name, args] of calls) {
    await failsBothWays(first, name, args, hasStatus(RK_E_READER_CLOSED, 'READER_CLOSED'));
  }
  assert.throws(() => first.watch(), hasStatus(RK_E_READER_CLOSED));
  await closing;
  await failsBothWays(first, 'writeBlock', [4, Buffer.alloc(16, 0xee)],
    hasStatus(RK_E_READER_CLOSED));
  assert.deepStrictEqual(second.readBlockSync(4), untouched, 'the other reader\'s card is untouched');
  assert.strictEqual(before.uid, 'A1B2C3D4');
  second.releaseCardSync();

  // unwatch() twice and close() together: all resolve, and koffi's
  // callback is unregistered once.
  second.watch();
  const unwatched = [second.unwatch(), second.unwatch()];
  const closed = second.close();
  await Promise.all([...unwatched, closed]);
  await second.close();
  sim('take', 'COM2');
}

// Every kind of failure, three times over in one process and in both forms
// of each call: a kit error, a driver error, a refused login, a card not
// formatted for NDEF, each with its code, and the same through koffi's
// asynchronous calls made directly.
async function failuresAreExceptions() {
  const reader = readerkit.open('COM1');
  reader.connectCardSync();
  reader.loginSync(1, 'A', 'FFFFFFFFFFFF');
  const kinds = [
    ['readBlock', [200], 10000, 'INVALID_PARAMETER'],
    ['readValue', [4], -3020, 'VALUE_BLOCK_FORMAT'],
    ['login', [2, 'A', [0, 0, 0, 0, 0, 0]], -4011, 'LOGIN_FAILED'],
    ['ndefRead', [], 10014, 'NDEF_NOT_FORMATTED'],
  ];
  for (let round = 0; round < 3; ++round) {
    for (const [name, args, status, code] of kinds) {
      const login = () => reader.loginSync(1, 'A', 'FFFFFFFFFFFF');
      await failsBothWays(reader, name, args, hasStatus(status, code), login);
      login();
    }
  }
  const dll = koffi.load(path.join(path.dirname(require.resolve('readerkit')),
    `win32-${process.arch}`, 'readerkit.dll'));
  const readBlock = dll.func(
    'int32_t __stdcall rk_read_block(void *reader, uint8_t block, _Out_ uint8_t *data)');
  for (let round = 0; round < 3; ++round) {
    const status = await new Promise((resolve, reject) => {
      readBlock.async(reader._reader(), 200, Buffer.alloc(16),
        (error, result) => (error ? reject(error) : resolve(result)));
    });
    assert.strictEqual(status, 10000, 'an asynchronous call fails as the others');
  }
  reader.releaseCardSync();
  await reader.close();
}

// The code of a status: the DLL's name of it without its prefixes, and for a
// status the DLL has no name for, the range it is in.
function codesOfStatuses() {
  const cases = [
    [-3000, 'NO_CARD'],
    [-2030, 'PARAMETER_INVALID'],
    [10000, 'INVALID_PARAMETER'],
    [10026, 'CARD_IN_USE'],
    [20000, 'TBLOCK_WRITE'],
    [0x8007000e | 0, 'OUT_OF_MEMORY'],
    [0x80070005 | 0, 'SYSTEM_ERROR'], // access denied, a Win32 error of no name
    [0x80004005 | 0, 'SYSTEM_ERROR'], // E_FAIL
    [-32769, 'SYSTEM_ERROR'],
    [-32768, 'DRIVER_ERROR'],
    [-4021, 'DRIVER_ERROR'],
    [10027, 'UNKNOWN_STATUS'],
  ];
  for (const [status, code] of cases) {
    const error = new readerkit.ReaderKitError(status);
    assert.strictEqual(error.code, code, `the code of ${status}`);
    assert.strictEqual(error.status, status);
  }
}

// Arguments are checked before any call: nothing bent reaches the card.
async function argumentsAreChecked() {
  const reader = readerkit.open('COM1');
  reader.connectCardSync();
  reader.loginSync(1, 'A', 'FFFFFFFFFFFF');
  const block = reader.readBlockSync(4);
  const holed = new Array(16);
  holed[0] = 1;
  const notBytes = [[300, -1, 1.5], new Uint16Array(16).fill(0x1234), { length: 16 },
    'sixteen bytes!!!', null, 16, holed];
  for (const data of notBytes) {
    await failsBothWays(reader, 'writeBlock', [4, data], TypeError);
    await failsBothWays(reader, 'writeData', [16, data], TypeError);
    await failsBothWays(reader, 'ndefWrite', [data], TypeError);
  }
  assert.deepStrictEqual(reader.readBlockSync(4), block, 'nothing was written');
  reader.writeBlockSync(4, new Uint8Array(16).fill(7));
  await reader.writeBlock(4, Array.from(block));
  for (const [name, args, error] of [
    ['login', [1, 'A', new Array(6)], TypeError], // a key with holes
    ['login', [1, 'C', 'FFFFFFFFFFFF'], TypeError],
    ['readData', [0, 16, '4,5'], TypeError],
    ['readData', [0, 0xffffffff], RangeError], // no 4 GiB buffer
    ['readData', [0xfffffff0, 32], RangeError],
    ['writeTrailer', [1, 'FFFFFFFFFFFF', 'FFFFFFFFFFFF', [0, 0, 0, 8]], RangeError],
    ['ndefLock', ['FFFFFFFFFFFF'], TypeError], // not confirmed
    ['readData', [0, 753], hasStatus(10000)]]) {
    await failsBothWays(reader, name, args, error);
  }
  assert.deepStrictEqual(reader.readBlockSync(4), block, 'nothing was written');
  for (const text of [null, undefined, 42, 'secret\0 and more']) {
    assert.throws(() => readerkit.accessKey(text), TypeError, `accessKey(${text})`);
  }
  assert.throws(() => readerkit.open('COM2\0garbage'), TypeError, 'a port name with a NUL');
  reader.releaseCardSync();
  await reader.close();
}

async function main() {
  sim('new', '1k', 'plain1k', '5A5A5A5A');
  sim('new', '1k', 'other1k', 'A1B2C3D4');
  sim('reader', 'add', 'COM2');
  sim('take', 'COM1'); // whatever an earlier script left there
  sim('put', 'plain1k', 'COM1');
  await closedMeansClosed();
  await failuresAreExceptions();
  codesOfStatuses();
  await argumentsAreChecked();
  sim('take', 'COM1');
  console.log('faults: ok');
}

main().then(() => process.exit(0), (error) => {
  console.log(`faults failed: ${error.stack}`);
  process.exit(1);
});
