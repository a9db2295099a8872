// A program on the package's declarations, compiled by tsc --strict --noEmit:
// what an application writes against readerkit must type-check, and what
// mixes up the Promise and Sync forms must not.
import * as readerkit from 'readerkit';

async function session(port: string): Promise<string> {
  const reader: readerkit.Reader = readerkit.open(port);
  reader.on('arrival', (card: readerkit.CardArrival) => console.log(card.type));
  reader.on('removal', () => console.log('removed'));
  reader.watch();
  const card: readerkit.Card = await reader.connectCard();
  await reader.login(1, 'A', 'FFFFFFFFFFFF');
  const block: Buffer = await reader.readBlock(4);
  await reader.writeBlock(4, block);
  const value: number = await reader.increment(5, 1);
  const data: Buffer = await reader.readData(0, 32, [4, 5]);
  await reader.writeData(0, new Uint8Array(data), [4, 5]);
  await reader.writeTrailer(1, [255, 255, 255, 255, 255, 255], 'B0B1B2B3B4B5', [0, 0, 0, 1]);
  await reader.writeTrailer(2, 'FFFFFFFFFFFF', 'B0B1B2B3B4B5', [2, 2, 2, 6],
    { irreversible: true });
  const capacity: number = await reader.ndefCapacity();
  const message: Buffer = await reader.ndefRead();
  await reader.ndefWrite(message);
  try {
    await reader.login(2, 'B', Buffer.alloc(6));
  } catch (error) {
    if (error instanceof readerkit.ReaderKitError) {
      const code: readerkit.ReaderKitErrorCode = error.code;
      console.log(error.status, error.text, code === 'LOGIN_FAILED');
      // @ts-expect-error a code of no status
      const none: readerkit.ReaderKitErrorCode = 'LOGIN_FAILURE';
      console.log(none);
    }
  }
  const pending: Promise<void> = reader.releaseCard();
  await pending;
  // @ts-expect-error a card call's result is a Promise
  const notYet: Buffer = reader.readBlock(4);
  console.log(notYet);

  // The Sync forms, for scripts.
  const again: readerkit.Card = reader.connectCardSync();
  reader.loginSync(1, 'A', 'FFFFFFFFFFFF');
  const syncBlock: Buffer = reader.readBlockSync(4);
  reader.writeBlockSync(4, [...syncBlock]);
  const syncValue: number = reader.decrementSync(5, 1) + reader.readValueSync(5);
  reader.writeValueSync(5, syncValue);
  reader.writeDataSync(0, reader.readDataSync(0, 16));
  reader.writeTrailerSync(2, 'FFFFFFFFFFFF', 'B0B1B2B3B4B5', [0, 0, 0, 1]);
  reader.ndefFormatSync('B0B1B2B3B4B5');
  reader.ndefWriteSync(reader.ndefReadSync());
  const syncCapacity: number = reader.ndefCapacitySync();
  reader.ndefEraseSync();
  reader.ndefLockSync('B0B1B2B3B4B5', { irreversible: true });
  reader.releaseCardSync();
  // @ts-expect-error ndefLock needs { irreversible: true }
  reader.ndefLockSync('B0B1B2B3B4B5');
  // @ts-expect-error watch, unwatch and close have no Sync form
  reader.closeSync();

  await reader.unwatch();
  await reader.close();
  // @ts-expect-error only open() makes a Reader
  new readerkit.Reader();
  return `${readerkit.version()} ${card.uid} ${again.uid} ${value} ${capacity} ${syncCapacity} ` +
    `${readerkit.ports().length}`;
}

session('COM1').then(console.log);
