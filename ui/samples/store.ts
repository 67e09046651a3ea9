// Placeholder until saved samples land: the demonstration's seeding entry point.
export function seedDemo(_samples: unknown[]): void {}
