// readerkit for Node.js and Electron: Mifare readers and cards over
// readerkit.dll, the kit's C interface, through koffi. Windows only; the
// package holds readerkit.dll for x64 and x86 (win32-x64, win32-ia32), and
// the ACR120 drivers go beside the one of the Node.js that runs it.
'use strict';

const path = require('path');
const { EventEmitter } = require('events');
const koffi = require('koffi');
const { statusCode } = require('./status-codes');

const RK_E_BUFFER_TOO_SMALL = 0x8007007a | 0;
const RK_E_ALREADY_WATCHING = 0x800704df | 0;
const RK_E_READER_CLOSING = 0x800703e3 | 0;
const RK_E_READER_CLOSED = 0x80070006 | 0;
const RK_IRREVERSIBLE_CONFIRM = 0x4c4f434b;
// The most long data any card holds: a list of 255 blocks.
const MAX_LONG_DATA = 255 * 16;
// Only open() makes a Reader.
const OPENED = Symbol('readerkit.open');
const CARD_TYPES = ['unknown', 'Mifare 1K', 'Mifare 4K', 'Mifare UltraLight', 'Mifare Mini',
  'Mifare 2K'];

let libraryPath = null;
let api = null;

// The C interface, bound once, on first use.
function bind() {
  if (api) {
    return api;
  }
  if (process.platform !== 'win32') {
    throw new Error('readerkit: readerkit.dll runs on Windows only');
  }
  const file = libraryPath || path.join(__dirname, `win32-${process.arch}`, 'readerkit.dll');
  const dll = koffi.load(file);
  koffi.opaque('rk_reader');
  koffi.struct('rk_card_info', {
    type: 'uint32_t',
    uid_length: 'uint8_t',
    uid: koffi.array('uint8_t', 10),
    sector_count: 'uint8_t',
    data_block_count: 'uint16_t',
    reserved: 'uint16_t',
  });
  koffi.struct('rk_card_event', { arrived: 'uint32_t', card_type: 'uint32_t' });
  const callback = koffi.proto(
    'void __stdcall rk_watch_callback(void *context, const rk_card_event *event)');
  const f = (declaration) => dll.func(`int32_t __stdcall ${declaration}`);
  api = {
    callback,
    ports: f('rk_ports(char16_t *buffer, uint32_t chars, _Out_ uint32_t *needed)'),
    open: f('rk_open(const char16_t *port, _Out_ rk_reader **reader)'),
    close: f('rk_close(rk_reader *reader)'),
    connectCard: f('rk_connect_card(rk_reader *reader, _Out_ rk_card_info *card)'),
    releaseCard: f('rk_release_card(rk_reader *reader)'),
    login: f('rk_login(rk_reader *reader, uint8_t sector, char keyType, const uint8_t *key)'),
    accessKey: f('rk_access_key(const char16_t *text, uint8_t *key)'),
    readBlock: f('rk_read_block(rk_reader *reader, uint8_t block, uint8_t *data)'),
    writeBlock: f('rk_write_block(rk_reader *reader, uint8_t block, const uint8_t *data)'),
    writeTrailer: f('rk_write_trailer(rk_reader *reader, uint8_t sector, const uint8_t *keyA, ' +
      'const uint8_t *keyB, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3)'),
    writeTrailerConfirmed: f('rk_write_trailer_confirmed(rk_reader *reader, uint8_t sector, ' +
      'const uint8_t *keyA, const uint8_t *keyB, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, ' +
      'uint32_t confirm)'),
    readData: f('rk_read_data(rk_reader *reader, const uint8_t *blocks, uint8_t count, ' +
      'uint32_t offset, uint8_t *data, uint32_t length)'),
    writeData: f('rk_write_data_reported(rk_reader *reader, const uint8_t *blocks, ' +
      'uint8_t count, uint32_t offset, const uint8_t *data, uint32_t length, uint8_t *report)'),
    readValue: f('rk_read_value(rk_reader *reader, uint8_t block, _Out_ int32_t *value)'),
    writeValue: f('rk_write_value(rk_reader *reader, uint8_t block, int32_t value)'),
    increment: f('rk_increment(rk_reader *reader, uint8_t block, int32_t amount, ' +
      '_Out_ int32_t *newValue)'),
    decrement: f('rk_decrement(rk_reader *reader, uint8_t block, int32_t amount, ' +
      '_Out_ int32_t *newValue)'),
    ndefRead: f('rk_ndef_read(rk_reader *reader, uint8_t *buffer, uint32_t size, ' +
      '_Out_ uint32_t *needed)'),
    ndefWrite: f('rk_ndef_write(rk_reader *reader, const uint8_t *message, uint32_t length)'),
    ndefCapacity: f('rk_ndef_capacity(rk_reader *reader, _Out_ uint32_t *bytes)'),
    ndefFormat: f('rk_ndef_format(rk_reader *reader, const uint8_t *keyB)'),
    ndefErase: f('rk_ndef_erase(rk_reader *reader)'),
    ndefLock: f('rk_ndef_lock(rk_reader *reader, const uint8_t *keyB, uint32_t confirm)'),
    watch: f('rk_watch(rk_reader *reader, rk_watch_callback *callback, void *context)'),
    unwatch: f('rk_unwatch(rk_reader *reader)'),
    version: dll.func('uint32_t __stdcall rk_version(void)'),
    errorText: dll.func(
      'uint32_t __stdcall rk_error_text(int32_t status, char16_t *text, uint32_t chars)'),
    readerErrorText: dll.func('uint32_t __stdcall rk_reader_error_text(rk_reader *reader, ' +
      'int32_t status, char16_t *text, uint32_t chars)'),
    statusName: dll.func('const char * __stdcall rk_status_name(int32_t status)'),
  };
  return api;
}

// A failure of the kit: status is the C interface's (a driver result such as
// -4011, 10000 + a kit error, or an HRESULT), text its message.
// A driver result or kit error shows as its number, an HRESULT in hex.
function statusLabel(status) {
  return status < -32768 ? `0x${(status >>> 0).toString(16).toUpperCase()}` : String(status);
}

class ReaderKitError extends Error {
  constructor(status, text = statusText(status)) {
    super(`${text} (${statusLabel(status)})`);
    this.name = 'ReaderKitError';
    this.status = status;
    this.code = statusCode(bind().statusName(status), status);
    this.text = text;
  }
}

// A message of the DLL's: fn(...args, text, chars) gives its length.
function message(fn, ...args) {
  const length = fn(...args, null, 0);
  const buffer = Buffer.alloc((length + 1) * 2);
  fn(...args, buffer, length + 1);
  return buffer.toString('utf16le', 0, length * 2);
}

// rk_data_write_report: the counts of the blocks written, of the one in
// doubt and of those not written, a byte each, then every block in that
// order.
const DATA_WRITE_REPORT_SIZE = 4 + 255 + 1;

function howFarItGot(report) {
  const [written, unknown, notWritten] = report;
  const blocks = (from, count) => Array.from(report.subarray(4 + from, 4 + from + count));
  return {
    written: blocks(0, written),
    unknown: blocks(written, unknown),
    notWritten: blocks(written + unknown, notWritten),
  };
}

function statusText(status) {
  return message(bind().errorText, status);
}

function check(status) {
  if (status !== 0) {
    throw new ReaderKitError(status);
  }
}

// A status of a call on the reader, with what the kit found wrong in it:
// the reader keeps that for whichever thread asks, as its calls may run on
// any of koffi's threads.
function checkOn(handle, status) {
  if (status !== 0) {
    throw new ReaderKitError(status, message(bind().readerErrorText, handle, status));
  }
}

// Promise of an asynchronous call: it runs on a thread of koffi's own, so the
// JavaScript thread stays free for the watch callback it may wait for.
function callAsync(fn, ...args) {
  return new Promise((resolve, reject) => {
    fn.async(...args, (error, status) => {
      if (error) {
        reject(error);
      } else if (status !== 0) {
        reject(new ReaderKitError(status));
      } else {
        resolve();
      }
    });
  });
}

// Six key bytes from a Buffer, a Uint8Array, an array of numbers or 12
// hexadecimal digits.
function keyBytes(key, what = 'key') {
  let bytes = null;
  if (typeof key === 'string' && /^[0-9A-Fa-f]{12}$/.test(key)) {
    bytes = Buffer.from(key, 'hex');
  } else if (key instanceof Uint8Array || isByteArray(key)) {
    bytes = Buffer.from(key);
  }
  if (!bytes || bytes.length !== 6) {
    throw new TypeError(`readerkit: ${what} is 6 bytes or 12 hexadecimal digits`);
  }
  return bytes;
}

// Every index of the array, holes too (which every() would skip), a byte.
function isByteArray(value) {
  return Array.isArray(value) &&
    Array.from(value).every((b) => Number.isInteger(b) && b >= 0 && b <= 255);
}

// A text for the DLL, which would end it at a NUL.
function text(value, what) {
  if (typeof value !== 'string' || value.includes('\0')) {
    throw new TypeError(`readerkit: ${what} is a text without NUL characters`);
  }
  return value;
}

// A copy of bytes given as a Buffer, a Uint8Array or an array of whole
// numbers 0 to 255; anything else (text, other typed arrays, objects with a
// length) is a TypeError, before any call.
function bytesOf(value, what) {
  if (value instanceof Uint8Array || isByteArray(value)) {
    return Buffer.from(value);
  }
  throw new TypeError(`readerkit: ${what} is a Buffer, a Uint8Array or an array of whole ` +
    'numbers from 0 to 255');
}

function byteNumber(value, what, maximum = 255) {
  if (!Number.isInteger(value) || value < 0 || value > maximum) {
    throw new RangeError(`readerkit: ${what} is a whole number from 0 to ${maximum}`);
  }
  return value;
}

function int32(value, what) {
  if (!Number.isInteger(value) || value < -0x80000000 || value > 0x7fffffff) {
    throw new RangeError(`readerkit: ${what} is a signed 32-bit whole number`);
  }
  return value;
}

function blockList(blocks) {
  if (blocks === undefined || blocks === null) {
    return { list: null, count: 0 };
  }
  if (!Array.isArray(blocks)) {
    throw new TypeError('readerkit: the blocks are an array of block numbers');
  }
  const list = Buffer.from(blocks.map((b) => byteNumber(b, 'a block')));
  if (list.length === 0 || list.length > 255) {
    throw new RangeError('readerkit: a list of 1 to 255 blocks');
  }
  return { list, count: list.length };
}

// An offset and a length of long data that some card could hold: checked
// before a buffer of that length is made. The kit checks them against the card.
function longDataRange(offset, length) {
  byteNumber(offset, 'the offset', 0xffffffff);
  byteNumber(length, 'the length', 0xffffffff);
  if (offset + length > MAX_LONG_DATA) {
    throw new RangeError(`readerkit: the offset and length run past ${MAX_LONG_DATA} bytes, ` +
      'the most long data a card holds');
  }
}

function card(info) {
  return {
    cardType: info.type,
    type: CARD_TYPES[info.type] || CARD_TYPES[0],
    uid: Buffer.from(info.uid.slice(0, info.uid_length)).toString('hex').toUpperCase(),
    sectorCount: info.sector_count,
    dataBlockCount: info.data_block_count,
  };
}

// The card calls of a Reader, each written once: a generator on the handle
// that checks its arguments and copies the caller's bytes before its first
// C call, yields each C call as [function, ...arguments] and is given back
// its status, and returns the call's result. The call runs it in the
// reader's queue, each C call on a thread of koffi's; the Sync form runs it
// at once on the JavaScript thread.
const CARD_CALLS = {
  *connectCard(handle) {
    const info = {};
    checkOn(handle, yield [bind().connectCard, handle, info]);
    return card(info);
  },

  *releaseCard(handle) {
    checkOn(handle, yield [bind().releaseCard, handle]);
  },

  *login(handle, sector, keyType, key) {
    if (keyType !== 'A' && keyType !== 'B') {
      throw new TypeError("readerkit: the key type is 'A' or 'B'");
    }
    checkOn(handle, yield [bind().login, handle, byteNumber(sector, 'the sector', 39),
      keyType.charCodeAt(0), keyBytes(key)]);
  },

  *readBlock(handle, block) {
    const data = Buffer.alloc(16);
    checkOn(handle, yield [bind().readBlock, handle, byteNumber(block, 'the block'), data]);
    return data;
  },

  *writeBlock(handle, block, data) {
    const bytes = bytesOf(data, 'a block');
    if (bytes.length !== 16) {
      throw new RangeError('readerkit: a block is 16 bytes');
    }
    checkOn(handle, yield [bind().writeBlock, handle, byteNumber(block, 'the block'), bytes]);
  },

  // Conditions that freeze the sector's access conditions for good (trailer
  // conditions 0, 2, 4, 6 and 7: no key may change them again) are refused
  // unless options say { irreversible: true }.
  *writeTrailer(handle, sector, keyA, keyB, conditions, options) {
    if (!Array.isArray(conditions) || conditions.length !== 4) {
      throw new TypeError('readerkit: the conditions are [c0, c1, c2, c3], each 0 to 7');
    }
    const [c0, c1, c2, c3] = conditions.map((c) => byteNumber(c, 'a condition', 7));
    const args = [handle, byteNumber(sector, 'the sector', 39),
      keyBytes(keyA, 'key A'), keyBytes(keyB, 'key B'), c0, c1, c2, c3];
    if (options && options.irreversible === true) {
      checkOn(handle, yield [bind().writeTrailerConfirmed, ...args, RK_IRREVERSIBLE_CONFIRM]);
    } else {
      checkOn(handle, yield [bind().writeTrailer, ...args]);
    }
  },

  *readData(handle, offset, length, blocks) {
    const { list, count } = blockList(blocks);
    longDataRange(offset, length);
    const data = Buffer.alloc(length);
    checkOn(handle, yield [bind().readData, handle, list, count, offset, data, length]);
    return data;
  },

  *writeData(handle, offset, data, blocks) {
    const { list, count } = blockList(blocks);
    const bytes = bytesOf(data, 'the data');
    longDataRange(offset, bytes.length);
    const report = Buffer.alloc(DATA_WRITE_REPORT_SIZE);
    const status =
      yield [bind().writeData, handle, list, count, offset, bytes, bytes.length, report];
    try {
      checkOn(handle, status);
    } catch (error) {
      Object.assign(error, howFarItGot(report));
      throw error;
    }
  },

  *readValue(handle, block) {
    const value = [0];
    checkOn(handle, yield [bind().readValue, handle, byteNumber(block, 'the block'), value]);
    return value[0];
  },

  *writeValue(handle, block, value) {
    checkOn(handle, yield [bind().writeValue, handle, byteNumber(block, 'the block'),
      int32(value, 'the value')]);
  },

  *increment(handle, block, amount) {
    const value = [0];
    checkOn(handle, yield [bind().increment, handle, byteNumber(block, 'the block'),
      byteNumber(amount, 'the amount', 0x7fffffff), value]);
    return value[0];
  },

  *decrement(handle, block, amount) {
    const value = [0];
    checkOn(handle, yield [bind().decrement, handle, byteNumber(block, 'the block'),
      byteNumber(amount, 'the amount', 0x7fffffff), value]);
    return value[0];
  },

  // A buffer of the most long data a card holds takes any message of the
  // cards there are in one reading; a larger one would be read again.
  *ndefRead(handle) {
    const needed = [0];
    let message = Buffer.alloc(MAX_LONG_DATA);
    let status = yield [bind().ndefRead, handle, message, message.length, needed];
    if (status === RK_E_BUFFER_TOO_SMALL) {
      message = Buffer.alloc(needed[0]);
      status = yield [bind().ndefRead, handle, message, message.length, needed];
    }
    checkOn(handle, status);
    return Buffer.from(message.subarray(0, needed[0]));
  },

  *ndefWrite(handle, message) {
    const bytes = bytesOf(message, 'the message');
    checkOn(handle, yield [bind().ndefWrite, handle, bytes, bytes.length]);
  },

  *ndefCapacity(handle) {
    const bytes = [0];
    checkOn(handle, yield [bind().ndefCapacity, handle, bytes]);
    return bytes[0];
  },

  *ndefFormat(handle, keyB) {
    checkOn(handle, yield [bind().ndefFormat, handle, keyBytes(keyB, 'key B')]);
  },

  *ndefErase(handle) {
    checkOn(handle, yield [bind().ndefErase, handle]);
  },

  // Irreversible: the NDEF sectors can never be written again.
  *ndefLock(handle, keyB, options) {
    if (!options || options.irreversible !== true) {
      throw new TypeError('readerkit: ndefLock needs { irreversible: true }');
    }
    checkOn(handle, yield [bind().ndefLock, handle, keyBytes(keyB, 'key B'),
      RK_IRREVERSIBLE_CONFIRM]);
  },
};

// An open reader, made by open(). Its card calls return Promises and run
// one at a time, in the order called, off the JavaScript thread; each has
// its Sync form, which blocks until the reader answers. unwatch() and
// close() return Promises. Events: 'arrival' ({ cardType, type }) and
// 'removal' while watched.
class Reader extends EventEmitter {
  constructor(token, handle, port) {
    if (token !== OPENED) {
      throw new TypeError('readerkit: a Reader comes from readerkit.open(port)');
    }
    super();
    this._handle = handle; // null from the moment close() is called
    this._watch = null; // the registered callback while watched
    this._deliveredWatch = null; // the watch whose events are emitted; null once it is stopped
    this._unwatching = null;
    this._closing = null;
    this._keepAlive = null;
    this._running = null; // the card call under way, whose C calls run on koffi's threads
    this._waiting = []; // the card calls queued behind it, in the order called
    this.port = port;
  }

  // The handle for a call; a closed reader refuses every call at once, so
  // that no freed handle ever reaches the DLL.
  _reader() {
    if (!this._handle) {
      throw new ReaderKitError(RK_E_READER_CLOSED);
    }
    return this._handle;
  }

  // A card call as a Promise: a closed reader refuses it, its arguments are
  // checked and the caller's bytes copied at once (each failure a
  // rejection); it starts once the calls before it on this reader are done.
  _callAsync(calls, args) {
    let job = null;
    try {
      const steps = calls(this._reader(), ...args);
      job = { steps, step: steps.next(), onSettled: null };
    } catch (error) {
      return Promise.reject(error);
    }
    return new Promise((resolve, reject) => {
      job.resolve = resolve;
      job.reject = reject;
      this._waiting.push(job);
      this._startNext();
    });
  }

  _startNext() {
    if (this._running || this._waiting.length === 0) {
      return;
    }
    this._running = this._waiting.shift();
    this._advance(this._running, this._running.step);
  }

  // Makes the call's next C call on a thread of koffi's, or settles the call
  // once it has made them all. The job holds the C call's arguments, the
  // buffers the DLL reads and writes, until the call is back.
  _advance(job, step) {
    job.step = step;
    if (step.done) {
      this._settle(job, () => job.resolve(step.value));
      return;
    }
    const [fn, ...callArgs] = step.value;
    try {
      fn.async(...callArgs, (error, status) => {
        if (error) {
          this._settle(job, () => job.reject(error));
          return;
        }
        let next = null;
        try {
          next = job.steps.next(status);
        } catch (failure) {
          this._settle(job, () => job.reject(failure));
          return;
        }
        this._advance(job, next);
      });
    } catch (error) {
      this._settle(job, () => job.reject(error));
    }
  }

  _settle(job, settle) {
    this._running = null;
    settle();
    if (job.onSettled) {
      job.onSettled();
    }
    this._startNext();
  }

  // A card call's Sync form: a closed reader refuses it first, and a reader
  // with calls queued or under way next (a Sync call would block this thread
  // behind them, or come between them); then its arguments are checked and
  // its C calls run on this thread.
  _callSync(calls, args) {
    const handle = this._reader();
    if (this._running) {
      throw new Error('readerkit: the reader is busy with asynchronous calls: await them ' +
        'before a Sync call');
    }
    const steps = calls(handle, ...args);
    let step = steps.next();
    while (!step.done) {
      const [fn, ...callArgs] = step.value;
      step = steps.next(fn(...callArgs));
    }
    return step.value;
  }

  // Starts the 'arrival' and 'removal' events. The DLL calls back on a thread
  // of its own; the events are emitted on the JavaScript thread. While the
  // reader is watched the process stays alive.
  watch() {
    const handle = this._reader();
    if (this._watch) {
      throw new ReaderKitError(RK_E_ALREADY_WATCHING);
    }
    // The monitor starts once the reader's call under way is done: waiting
    // for it here would stop this thread.
    if (this._running) {
      throw new Error('readerkit: the reader is busy with asynchronous calls: await them ' +
        'before watch()');
    }
    const { callback, watch } = bind();
    const events = {};
    const registered = koffi.register((context, pointer) => {
      const event = koffi.decode(pointer, 'rk_card_event');
      setImmediate(() => {
        // None once unwatch() or close() has been called.
        if (this._deliveredWatch !== events) {
          return;
        }
        if (event.arrived) {
          this.emit('arrival', { cardType: event.card_type,
            type: CARD_TYPES[event.card_type] || CARD_TYPES[0] });
        } else {
          this.emit('removal');
        }
      });
    }, koffi.pointer(callback));
    const status = watch(handle, registered, null);
    if (status !== 0) {
      koffi.unregister(registered);
      throw new ReaderKitError(status);
    }
    this._watch = registered;
    this._deliveredWatch = events;
    // koffi's callbacks keep nothing alive: a timer does, until the watch stops.
    this._keepAlive = setInterval(() => {}, 0x7fffffff);
  }

  // Once no callback can come any more: the callback is unregistered, once,
  // and the process may end.
  _watchStopped(registered) {
    if (this._watch !== registered || !registered) {
      return;
    }
    this._watch = null;
    clearInterval(this._keepAlive);
    this._keepAlive = null;
    koffi.unregister(registered);
  }

  // Stops the events; resolves once no callback runs any more. After close()
  // it is close()'s Promise.
  unwatch() {
    if (this._closing) {
      return this._closing;
    }
    if (this._unwatching) {
      return this._unwatching;
    }
    if (!this._watch) {
      return Promise.resolve();
    }
    const registered = this._watch;
    this._deliveredWatch = null;
    this._unwatching = callAsync(bind().unwatch, this._handle).catch((error) => {
      // Another call closes the reader: the watch has stopped all the same.
      if (!(error instanceof ReaderKitError && error.status === RK_E_READER_CLOSING)) {
        throw error;
      }
    }).finally(() => {
      this._unwatching = null;
      this._watchStopped(registered);
    });
    return this._unwatching;
  }

  // Stops watching and closes the reader, once the card call under way is
  // done; resolves once it is freed. From the moment it is called every
  // other call fails with "The reader is closed", and so do the calls
  // queued; called again, it returns the same Promise.
  close() {
    if (!this._closing) {
      const handle = this._handle;
      const registered = this._watch;
      // An unwatch on its way reaches the DLL before the reader is freed.
      const unwatching = this._unwatching ? this._unwatching.catch(() => {}) : Promise.resolve();
      this._handle = null;
      this._deliveredWatch = null;
      // The calls queued never start; the one under way finishes first.
      for (const job of this._waiting.splice(0)) {
        job.reject(new ReaderKitError(RK_E_READER_CLOSED));
      }
      const running = this._running;
      const called = running ? new Promise((resolve) => { running.onSettled = resolve; })
        : Promise.resolve();
      this._closing = Promise.all([unwatching, called]).then(() => callAsync(bind().close, handle))
        .finally(() => {
          this._watchStopped(registered);
        });
    }
    return this._closing;
  }
}

// A method of the Reader, named for stack traces and as a class's are.
function readerMethod(name, body) {
  Object.defineProperty(body, 'name', { value: name });
  Object.defineProperty(Reader.prototype, name, { value: body, writable: true, configurable: true });
}

// Each card call, and as readBlockSync and the like (named as Node's fs
// names them).
for (const [name, calls] of Object.entries(CARD_CALLS)) {
  readerMethod(`${name}Sync`, function (...args) {
    return this._callSync(calls, args);
  });
  readerMethod(name, function (...args) {
    return this._callAsync(calls, args);
  });
}

// The reader ports port discovery finds: COM and USB ports, then "PCSC:"
// and each smart card reader's name.
function ports() {
  const { ports: rkPorts } = bind();
  const needed = [0];
  const status = rkPorts(null, 0, needed);
  if (status !== RK_E_BUFFER_TOO_SMALL && status !== 0) {
    throw new ReaderKitError(status);
  }
  const buffer = Buffer.alloc(needed[0] * 2);
  check(rkPorts(buffer, needed[0], needed));
  return buffer.toString('utf16le', 0, needed[0] * 2).split('\0').filter((name) => name !== '');
}

function open(port) {
  if (typeof port !== 'string' || port === '' || port.includes('\0')) {
    throw new TypeError('readerkit: the port is a name such as "COM1" or "PCSC:<reader>"');
  }
  const handle = [null];
  check(bind().open(port, handle));
  return new Reader(OPENED, handle[0], port);
}

// The key an access key text stands for, as CardMemo takes it.
function accessKey(value) {
  const key = Buffer.alloc(6);
  check(bind().accessKey(text(value, 'an access key'), key));
  return key;
}

// "MAJOR.MINOR.PATCH" of the readerkit.dll loaded.
function version() {
  const number = bind().version();
  return `${number >>> 16}.${(number >>> 8) & 0xff}.${number & 0xff}`;
}

// Loads readerkit.dll from another folder (with the ACR120 drivers beside
// it), instead of the package's own; before any other call.
function useLibrary(file) {
  if (api) {
    throw new Error('readerkit: readerkit.dll is loaded already');
  }
  libraryPath = file;
}

module.exports = { ports, open, accessKey, version, useLibrary, ReaderKitError, Reader, CARD_TYPES };
