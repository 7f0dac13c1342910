// The user-unit choices: position units and the speed and acceleration units
// that go with each.

export interface UnitGroup {
  position: string[];
  speed: string[];
  acceleration: string[];
}

export const UNIT_GROUPS: UnitGroup[] = [
  { position: ["m", "mm"], speed: ["m/s", "m/min", "mm/s", "mm/min"], acceleration: ["m/s^2", "mm/s^2"] },
  { position: ["°"], speed: ["°/s"], acceleration: ["°/s^2"] },
  { position: ["rev"], speed: ["rps", "rpm"], acceleration: ["rps/s"] },
  { position: ["inc"], speed: ["inc/s"], acceleration: ["inc/s^2"] },
];

export const groupOf = (position: string): UnitGroup | undefined => UNIT_GROUPS.find((g) => g.position.includes(position));

// A new position unit resets speed and acceleration to the first of its group.
export function choosePosition(position: string): { position_unit: string; speed_unit: string; acceleration_unit: string } {
  const g = groupOf(position) ?? UNIT_GROUPS[UNIT_GROUPS.length - 1];
  return { position_unit: position, speed_unit: g.speed[0], acceleration_unit: g.acceleration[0] };
}

export const feedOf = (feedConstant: number, loadRotation: number): number =>
  Math.round((feedConstant / loadRotation) * 100) / 100;

export const feedConstantOf = (feed: number, loadRotation: number): number => feed * loadRotation;

export const encoderRaw = (v6410_04: number): number => 2 ** (v6410_04 & 255);
