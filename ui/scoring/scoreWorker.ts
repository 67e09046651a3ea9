// The scorer's own thread: readings of long texts take seconds, and the window stays usable
// meanwhile. Each message is one `scoreTyped` call; the answer carries the request's id.
import { scoreTyped } from './pipeline';
import type { ScoreRequest, ScoreAnswer } from './offThread';

const scope = self as unknown as { onmessage: ((e: MessageEvent<ScoreRequest>) => void) | null; postMessage(a: ScoreAnswer): void };

scope.onmessage = ({ data }) => {
  let answer: ScoreAnswer;
  try {
    answer = { id: data.id, reading: scoreTyped(data.text, data.hint, data.lmScore) };
  } catch (e) {
    answer = { id: data.id, error: String(e) };
  }
  scope.postMessage(answer);
};
