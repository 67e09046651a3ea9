import { cleanMail } from './cleanMail';
import type { FrontText, PreparedText } from './types';

// The word that opens a source label, by the payload's kind; any other kind is "Text".
export const SOURCE_KIND_LABELS: ReadonlyMap<string, string> = new Map([
  ['selection', 'Selection'],
  ['mail', 'Open message'],
  ['draft', 'Draft'],
  ['post', 'Post in view'],
  ['focused', 'Text field'],
  ['page', 'Page text'],
  ['window', 'Window text'],
]);

// Turns a live payload into the text to score and the label that says where it came from.
export function prepareFrontText(ft: FrontText): PreparedText {
  // Only an open message is cleaned; a draft is the user's own text, quoted parts included.
  const text = ft.kind === 'mail' ? cleanMail(ft.text) : ft.text;
  const names = [ft.app, ft.window].filter((name) => name !== '').join(' \u00b7 ');
  const suffix = ft.bundle === 'chrome-extension' ? ' (Chrome extension)' : '';
  const label = SOURCE_KIND_LABELS.get(ft.kind) ?? 'Text';
  return { text, source: `${label}: ${names}${suffix}` };
}
