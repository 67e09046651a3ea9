// What a drop onto the main window yields. The data transfer is only readable during the drop
// event, so the caller takes the first file and the plain text out of it first.

export const ACCEPTED_FILE_NAME = /\.(txt|md|csv|eml|html?)$/i;

// Larger texts keep the page's one script thread busy for seconds, scoring and marking thousands of
// sentences.
export const MAX_DROP_BYTES = 256 * 1024;

export type DropOutcome =
  | { kind: 'text'; text: string; label: string }
  | { kind: 'nothing' }
  | { kind: 'refused'; message: string };

export interface DroppedData {
  file?: Blob & { name: string };
  plain: string;
}

export function isAcceptedFile(file: { name: string; type: string }): boolean {
  return file.type.startsWith('text/') || ACCEPTED_FILE_NAME.test(file.name);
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
    if (file.size > MAX_DROP_BYTES) {
      return { kind: 'refused', message: `“${file.name}” is too large to score (over 256 KB).` };
    }
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      return { kind: 'refused', message: `“${file.name}” could not be read.` };
    }
    // Text files hold no NUL bytes; a file that does is binary whatever its name says.
    if (bytes.includes(0)) {
      return { kind: 'refused', message: `“${file.name}” is not a text file.` };
    }
    return { kind: 'text', text: new TextDecoder('utf-8').decode(bytes), label: file.name };
  }
  if (plain !== '') return { kind: 'text', text: plain, label: 'Dropped text' };
  return { kind: 'nothing' };
}
