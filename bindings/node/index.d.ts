// TypeScript declarations of the readerkit package (index.js).
import { EventEmitter } from 'events';

/** A key: 6 bytes, or 12 hexadecimal digits. */
export type Key = Buffer | Uint8Array | number[] | string;

/** The card a reader selected. */
export interface Card {
  /** 1 Mifare 1K, 2 Mifare 4K, 3 Mifare UltraLight, 4 Mifare Mini, 5 Mifare 2K,
   * 0 another card. */
  cardType: number;
  /** 'Mifare 1K', 'Mifare 4K', 'Mifare UltraLight', 'Mifare Mini', 'Mifare 2K'
   * or 'unknown'. */
  type: string;
  /** The serial number in upper-case hexadecimal. */
  uid: string;
  /** 5 (Mini), 16 (1K), 32 (2K) or 40 (4K). */
  sectorCount: number;
  /** The blocks of the card's own long data list: 14, 47, 95 or 215. */
  dataBlockCount: number;
}

/** What an 'arrival' event tells. */
export interface CardArrival {
  cardType: number;
  type: string;
}

/** The stable code of a failure, ReaderKitError's code: the name the C header gives its
 * status without RK_E_ and its table's prefix (RK_E_DRIVER_LOGIN_FAILED: 'LOGIN_FAILED'),
 * one for each status. A status of no name there is 'SYSTEM_ERROR' (an HRESULT),
 * 'DRIVER_ERROR' (a driver result the kit has no text for) or 'UNKNOWN_STATUS'. */
export type ReaderKitErrorCode =
  // the interface's own
  | 'OUT_OF_MEMORY' | 'NULL_POINTER' | 'INVALID_ARGUMENT' | 'BUFFER_TOO_SMALL'
  | 'ALREADY_WATCHING' | 'IN_CALLBACK' | 'READER_CLOSING' | 'READER_CLOSED' | 'NO_SUCH_PORT'
  | 'UNEXPECTED'
  // the drivers' results
  | 'INTERNAL' | 'PORT_INVALID' | 'PORT_OCCUPIED' | 'HANDLE_INVALID' | 'PARAMETER_INVALID'
  | 'NO_CARD' | 'READ_AFTER_OPERATION' | 'VALUE_BLOCK_FORMAT' | 'OPERATION_FAILED'
  | 'UNKNOWN_READER_ERROR' | 'STORED_KEY_FORMAT' | 'LOGIN_FAILED' | 'NOT_AUTHORIZED'
  | 'READ_AFTER_WRITE' | 'DECREMENT_EMPTY' | 'INCREMENT_OVERFLOW' | 'VALUE_OPERATION'
  | 'VALUE_FORMAT' | 'VALUE_ACCESS'
  // kit errors, 10000 + k
  | 'INVALID_PARAMETER' | 'READER_NOT_CONNECTED' | 'READER_CONNECTED' | 'CARD_NOT_CONNECTED'
  | 'READER_NAME_NOT_SET' | 'READER_TYPE_NOT_SUPPORTED' | 'DLL_MISSING' | 'NOT_SUPPORTED'
  | 'UNEXPECTED_TOKEN_RESPONSE' | 'TOKEN_CODE_INCORRECT' | 'ACCESS_CODE_TOO_LONG'
  | 'TOKEN_ACCESS_DENIED' | 'UNSUPPORTED_TOKEN_TYPE' | 'ACCESS_CODE_NOT_IN_CODE_PAGE'
  | 'NDEF_NOT_FORMATTED' | 'NDEF_MALFORMED' | 'NDEF_TOO_LARGE' | 'SMART_CARD_SERVICE'
  | 'READER_UNAVAILABLE' | 'NO_VALUE_CHANGE' | 'NO_STORED_KEYS' | 'IRREVERSIBLE_NOT_CONFIRMED'
  | 'NDEF_MESSAGE_MALFORMED' | 'NDEF_NOT_EMPTY' | 'NDEF_READ_ONLY' | 'NOT_ON_THIS_BUS'
  | 'CARD_IN_USE'
  // Mifare errors, 20000 + m
  | 'TBLOCK_WRITE'
  // statuses of no name
  | 'SYSTEM_ERROR' | 'DRIVER_ERROR' | 'UNKNOWN_STATUS';

/** A failure of the kit. */
export class ReaderKitError extends Error {
  /** A failure of the status, with its message (the DLL's text when none is given). */
  constructor(status: number, text?: string);
  /** A driver result (-4011 "Login failed"), 10000 + a kit error, or an HRESULT
   * (0x80070006 | 0: the reader is closed). */
  readonly status: number;
  /** The status's stable code: 'LOGIN_FAILED' for -4011, 'READER_CLOSED'. */
  readonly code: ReaderKitErrorCode;
  /** The status's message, in the thread's language. */
  readonly text: string;
  /** From writeData: the blocks of its range that hold the new data, the one whose write
   * failed on its way to the card (it holds the old data or the new), and those it never
   * reached, in the order they are written. */
  readonly written?: number[];
  readonly unknown?: number[];
  readonly notWritten?: number[];
}

/** Bytes given to a call. */
export type Bytes = Buffer | Uint8Array | number[];

/** An open reader, made by open(). Its card calls return Promises: they run one at a
 * time, in the order called, off the JavaScript thread, and reject with a
 * ReaderKitError, or a TypeError or RangeError for an argument of the wrong kind (never
 * thrown); the bytes given are taken when the call is made. Each has a Sync form that
 * blocks until the reader answers and throws instead, and that throws an Error while
 * calls of the reader are queued or under way. From the moment close() is called, every
 * call fails with "The reader is closed", and so do the calls queued then. */
export class Reader extends EventEmitter {
  /** Only open() makes a Reader. */
  private constructor();
  readonly port: string;
  /** Selects the card in the field. */
  connectCard(): Promise<Card>;
  releaseCard(): Promise<void>;
  login(sector: number, keyType: 'A' | 'B', key: Key): Promise<void>;
  readBlock(block: number): Promise<Buffer>;
  writeBlock(block: number, data: Bytes): Promise<void>;
  /** Conditions that freeze the sector's access conditions for good (trailer conditions
   * 0, 2, 4, 6, 7) need { irreversible: true }. */
  writeTrailer(sector: number, keyA: Key, keyB: Key,
    conditions: [number, number, number, number],
    options?: { irreversible?: boolean }): Promise<void>;
  /** Long data over the blocks (the card's own list when none are given). */
  readData(offset: number, length: number, blocks?: number[]): Promise<Buffer>;
  /** A failure says how far it got (the error's written, unknown and notWritten). */
  writeData(offset: number, data: Bytes, blocks?: number[]): Promise<void>;
  readValue(block: number): Promise<number>;
  writeValue(block: number, value: number): Promise<void>;
  /** Resolves to the block's new value. */
  increment(block: number, amount: number): Promise<number>;
  decrement(block: number, amount: number): Promise<number>;
  ndefRead(): Promise<Buffer>;
  ndefWrite(message: Bytes): Promise<void>;
  ndefCapacity(): Promise<number>;
  ndefFormat(keyB: Key): Promise<void>;
  ndefErase(): Promise<void>;
  /** Irreversible: the NDEF sectors can never be written again. */
  ndefLock(keyB: Key, options: { irreversible: true }): Promise<void>;

  // The Sync forms: the same calls, blocking until the reader answers.
  connectCardSync(): Card;
  releaseCardSync(): void;
  loginSync(sector: number, keyType: 'A' | 'B', key: Key): void;
  readBlockSync(block: number): Buffer;
  writeBlockSync(block: number, data: Bytes): void;
  writeTrailerSync(sector: number, keyA: Key, keyB: Key,
    conditions: [number, number, number, number], options?: { irreversible?: boolean }): void;
  readDataSync(offset: number, length: number, blocks?: number[]): Buffer;
  writeDataSync(offset: number, data: Bytes, blocks?: number[]): void;
  readValueSync(block: number): number;
  writeValueSync(block: number, value: number): void;
  incrementSync(block: number, amount: number): number;
  decrementSync(block: number, amount: number): number;
  ndefReadSync(): Buffer;
  ndefWriteSync(message: Bytes): void;
  ndefCapacitySync(): number;
  ndefFormatSync(keyB: Key): void;
  ndefEraseSync(): void;
  ndefLockSync(keyB: Key, options: { irreversible: true }): void;

  /** Starts the 'arrival' and 'removal' events; the process stays alive while watched. Throws
   * an Error while calls of the reader are queued or under way: await them first. */
  watch(): void;
  /** Stops the events; resolves once no callback runs any more. */
  unwatch(): Promise<void>;
  /** Stops watching and closes the reader; resolves once it is freed, after the call
   * under way. From the moment it is called, every other call fails with "The reader is
   * closed", and the calls queued reject so. */
  close(): Promise<void>;

  on(event: 'arrival', listener: (card: CardArrival) => void): this;
  on(event: 'removal', listener: () => void): this;
  once(event: 'arrival', listener: (card: CardArrival) => void): this;
  once(event: 'removal', listener: () => void): this;
}

/** The reader ports port discovery finds. */
export function ports(): string[];
/** Opens the reader on the port ("COM1", "USB1", "PCSC:<reader name>"). */
export function open(port: string): Reader;
/** The key an access key text stands for. */
export function accessKey(text: string): Buffer;
/** "MAJOR.MINOR.PATCH" of the readerkit.dll loaded. */
export function version(): string;
/** Loads readerkit.dll (1.2.0 or later) from another folder, before any other call. */
export function useLibrary(file: string): void;
/** Card type names by card type: 'unknown', 'Mifare 1K', 'Mifare 4K',
 * 'Mifare UltraLight', 'Mifare Mini', 'Mifare 2K'. */
export const CARD_TYPES: readonly string[];
