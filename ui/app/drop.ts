// What a drop onto the main window yields. The data transfer is only readable during the drop
// event, so the caller takes the first file and the plain text out of it first.
//
// In the application, drops from another program arrive through the core instead (the web view
// hands the page no files): the core reads them by the same rules and sends the outcome with
// `dropped-text`.

export const ACCEPTED_FILE_NAME = /\.(txt|md|csv|eml|html?)$/i;

export type DropOutcome =
  | { kind: 'text'; text: string; label: string }
  | { kind: 'nothing' }
  | { kind: 'unreadable'; label: string };

// `dropped-text` from the core: the outcome and the drop's number, counted up as the user drops.
export type NumberedDropOutcome = DropOutcome & { drop: number };

export interface DroppedData {
  file?: Blob & { name: string };
  plain: string;
}

export function isAcceptedFile(file: { name: string; type: string }): boolean {
  return file.type.startsWith('text/') || ACCEPTED_FILE_NAME.test(file.name);
}

// UTF-8, unless a byte-order mark names UTF-16; the mark itself is not part of the text.
export function decodeDroppedBytes(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes);
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes);
  return new TextDecoder('utf-8').decode(bytes);
}

export function takeDrop(dt: Pick<DataTransfer, 'files' | 'getData'>): DroppedData {
  let plain = '';
  try {
    plain = dt.getData('text/plain');
  } catch {
    plain = '';
  }
  return { file: dt.files.length > 0 ? dt.files[0] : undefined, plain };
}

export async function readDrop({ file, plain }: DroppedData): Promise<DropOutcome> {
  if (file && isAcceptedFile({ name: file.name, type: file.type })) {
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      return { kind: 'unreadable', label: file.name };
    }
    return { kind: 'text', text: decodeDroppedBytes(bytes), label: file.name };
  }
  if (plain !== '') return { kind: 'text', text: plain, label: 'Dropped text' };
  return { kind: 'nothing' };
}

// Whether taking the outcome changes the view: a text to score, or a file to name as unreadable.
function changesView(outcome: DropOutcome): boolean {
  return outcome.kind === 'unreadable' || (outcome.kind === 'text' && outcome.text.trim() !== '');
}

// A file is read before its outcome comes and a text is not, so a drop's outcome can come after a
// later drop's. Given each outcome with its drop's number, this says whether to take it: not when a
// later drop's outcome was taken already, so the newest drop wins and outcomes that come in drop
// order are each taken in turn. An outcome that changes nothing is not taken and holds nothing back.
export type TakeInDropOrder = (drop: number, outcome: DropOutcome) => boolean;

export function newestDropWins(): TakeInDropOrder {
  let taken = -Infinity;
  return (drop, outcome) => {
    if (drop < taken || !changesView(outcome)) return false;
    taken = drop;
    return true;
  };
}
