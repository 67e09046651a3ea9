import type { FrontText, PreparedText } from './types';

// Placeholder until live-text preparation lands: the text as sent, labelled by its application.
export function prepareFrontText(ft: FrontText): PreparedText {
  return { text: ft.text, source: ft.app };
}
