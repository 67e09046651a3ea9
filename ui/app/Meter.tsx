import { BAND_LABELS, NEEDLE_ANGLES, NEEDLE_REST, type Band } from './bands';

export interface MeterProps {
  band?: Band;
  confidence?: string;
  size?: number;
}

// The semicircular dial: three arcs about (100, 110), a needle turned by the band's angle and a hub.
export function Meter({ band, confidence, size = 180 }: MeterProps) {
  const angle = band ? NEEDLE_ANGLES[band] : NEEDLE_REST;
  const label = band ? `AI likelihood: ${BAND_LABELS[band]}` : 'No text scored yet';
  return (
    <svg
      className={`meter ${band ?? 'none'}`}
      role="img"
      aria-label={label}
      viewBox="0 0 200 124"
      width={size}
      height={size * 0.62}
    >
      <path className="arc arc-low" d="M 20 110 A 80 80 0 0 1 60 40.7" />
      <path className="arc arc-mixed" d="M 66 37.5 A 80 80 0 0 1 134 37.5" />
      <path className="arc arc-high" d="M 140 40.7 A 80 80 0 0 1 180 110" />
      <g
        className={confidence === 'low' ? 'needle faint' : 'needle'}
        style={{ transform: `rotate(${angle}deg)`, transformOrigin: '100px 110px' }}
      >
        <line x1={100} y1={110} x2={100} y2={44} />
      </g>
      <circle className="hub" cx={100} cy={110} r={9} />
    </svg>
  );
}
