// Band texts shared by both views, the feedback widget and the samples dialog.
import type { Band } from '../scoring/types';

export type { Band };

export const BAND_LABELS: Record<Band, string> = {
  low: 'Low',
  mixed: 'Mixed',
  high: 'High',
};

export const BAND_DESCRIPTIONS: Record<Band, string> = {
  low: 'Reads mostly human',
  mixed: 'Some generated-style signals',
  high: 'Reads strongly generated',
};

// Needle turn in degrees, clockwise from straight up; -90 lies flat to the left.
export const NEEDLE_ANGLES: Record<Band, number> = {
  low: -60,
  mixed: 0,
  high: 60,
};
export const NEEDLE_REST = -90;
