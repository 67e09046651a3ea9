import { describe, expect, test } from 'vitest';
import { LONG_TEXT, offThreadScorer, type ScoreAnswer, type ScoreRequest } from './offThread';
import type { Reading } from './types';

const readingOf = (text: string, where: string) => ({ summary: `${where}:${text.length}` }) as Reading;
const here = (text: string) => readingOf(text, 'here');

// A worker double: answers each request when `answer` is called, or fails as told.
class FakeWorker {
  requests: ScoreRequest[] = [];
  terminated = false;
  onmessage: ((e: MessageEvent<ScoreAnswer>) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  postMessage(request: ScoreRequest) {
    this.requests.push(request);
  }
  answer(request: ScoreRequest, error?: string) {
    const data: ScoreAnswer = error === undefined ? { id: request.id, reading: readingOf(request.text, 'worker') } : { id: request.id, error };
    this.onmessage?.({ data } as MessageEvent<ScoreAnswer>);
  }
  fail() {
    this.onerror?.({ preventDefault() {} } as ErrorEvent);
  }
  terminate() {
    this.terminated = true;
  }
}

function setUp() {
  const workers: FakeWorker[] = [];
  const score = offThreadScorer(() => {
    const w = new FakeWorker();
    workers.push(w);
    return w as unknown as Worker;
  }, here);
  return { workers, score };
}

describe('offThreadScorer', () => {
  test('readings come from the worker, each to its own request, whatever the order of answers', async () => {
    const { workers, score } = setUp();
    const a = score('aa', undefined, null);
    const b = score('bbb', { app: 'x' }, null);
    const [w] = workers;
    expect(w.requests.map((r) => [r.text, r.hint])).toEqual([['aa', null], ['bbb', { app: 'x' }]]);
    w.answer(w.requests[1]);
    w.answer(w.requests[0]);
    expect((await a).summary).toBe('worker:2');
    expect((await b).summary).toBe('worker:3');
    expect(workers).toHaveLength(1);
  });

  test.each([
    { name: 'the worker cannot be made', start: 'throw', expected: ['here:2', 'here:3'], made: 0 },
    { name: 'the worker fails to load or run', start: 'fail', expected: ['here:2', 'here:3'], made: 1 },
    { name: 'the worker answers with an error', start: 'error', expected: ['here:2', 'worker:3'], made: 1 },
  ])('$name: the text is scored here, never lost', async ({ start, expected, made }) => {
    const workers: FakeWorker[] = [];
    const score = offThreadScorer(() => {
      if (start === 'throw') throw new Error('no workers');
      const w = new FakeWorker();
      workers.push(w);
      return w as unknown as Worker;
    }, here);
    const first = score('aa', undefined, null);
    if (start === 'fail') workers[0].fail();
    if (start === 'error') workers[0].answer(workers[0].requests[0], 'boom');
    const second = score('bbb', undefined, null);
    if (start === 'error') workers[0].answer(workers[0].requests[1]);
    expect([(await first).summary, (await second).summary]).toEqual(expected);
    expect(workers).toHaveLength(made);
  });

  test('after a long text the idle worker is ended and the next reading starts a new one', async () => {
    const { workers, score } = setUp();
    const long = 'x'.repeat(LONG_TEXT);
    const a = score(long, undefined, null);
    const b = score('short', undefined, null);
    workers[0].answer(workers[0].requests[0]);
    await a;
    expect(workers[0].terminated).toBe(false); // a reading is still on its way
    workers[0].answer(workers[0].requests[1]);
    await b;
    expect(workers[0].terminated).toBe(false); // the last one was short
    const c = score(long, undefined, null);
    workers[0].answer(workers[0].requests[2]);
    expect((await c).summary).toBe(`worker:${LONG_TEXT}`);
    expect(workers[0].terminated).toBe(true);
    const d = score('again', undefined, null);
    expect(workers).toHaveLength(2);
    workers[1].answer(workers[1].requests[0]);
    expect((await d).summary).toBe('worker:5');
  });
});
