import { describe, expect, test } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { Meter } from './Meter';
import type { Band } from './bands';

describe('Meter', () => {
  test.each([
    { band: undefined, angle: -90, label: 'No text scored yet', cls: 'meter none' },
    { band: 'low', angle: -60, label: 'AI likelihood: Low', cls: 'meter low' },
    { band: 'mixed', angle: 0, label: 'AI likelihood: Mixed', cls: 'meter mixed' },
    { band: 'high', angle: 60, label: 'AI likelihood: High', cls: 'meter high' },
  ] as { band?: Band; angle: number; label: string; cls: string }[])('band $band', ({ band, angle, label, cls }) => {
    const html = renderToStaticMarkup(<Meter band={band} />);
    expect(html).toContain(`class="${cls}"`);
    expect(html).toContain(`aria-label="${label}"`);
    expect(html).toContain(`rotate(${angle}deg)`);
    expect(html).toContain('transform-origin:100px 110px');
  });

  test.each([
    { size: undefined, width: '180', height: '111.6' },
    { size: 120, width: '120', height: '74.4' },
  ])('size $size draws $width by $height', ({ size, width, height }) => {
    const html = renderToStaticMarkup(<Meter band="low" size={size} />);
    expect(html).toContain(`width="${width}"`);
    expect(html).toContain(`height="${height}"`);
    expect(html).toContain('viewBox="0 0 200 124"');
  });

  test('only low confidence makes the needle faint', () => {
    expect(renderToStaticMarkup(<Meter band="high" confidence="low" />)).toContain('class="needle faint"');
    expect(renderToStaticMarkup(<Meter band="high" confidence="medium" />)).toContain('class="needle"');
  });
});
