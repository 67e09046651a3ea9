export interface FeedbackWidgetProps {
  text: string;
  result: unknown; // the shown Reading
  source: string;
  compact?: boolean;
  startOpen?: boolean;
}

// Placeholder until saved samples land.
export function FeedbackWidget(_props: FeedbackWidgetProps) {
  return null;
}
