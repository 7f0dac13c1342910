// The zoom control's steps in percent.
export const ZOOM_STEPS = [25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300] as const;

// The next step up; a zoom that is not a step starts again at the smallest.
export function zoomIn(zoom: number): number {
  const i = ZOOM_STEPS.indexOf(zoom as (typeof ZOOM_STEPS)[number]);
  if (i < 0) return ZOOM_STEPS[0];
  return ZOOM_STEPS[Math.min(i + 1, ZOOM_STEPS.length - 1)];
}

// The next step down; a zoom that is not a step goes to the largest step
// below it (the smallest when there is none).
export function zoomOut(zoom: number): number {
  const i = ZOOM_STEPS.indexOf(zoom as (typeof ZOOM_STEPS)[number]);
  if (i >= 0) return ZOOM_STEPS[Math.max(i - 1, 0)];
  const below = ZOOM_STEPS.filter((s) => s < zoom);
  return below.length ? below[below.length - 1] : ZOOM_STEPS[0];
}

export const ZOOM_RESET = 100;
