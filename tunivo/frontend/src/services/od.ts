// OD keys ((index << 8) | subindex) the shell and several screens use.
export const OD = {
  deviceName: 0x100800,
  softwareVersion: 0x100a00,
  hardwareSerial: 0x2ff800,
  machineType: 0x641016,
  firmwareId: 0x1f5601,
  od64101B: 0x64101b,
  od30100E: 0x30100e,
  errorCode: 0x603f00,
  controlWord: 0x604000,
  statusWord: 0x604100,
  actualVelocity: 0x606c00,
  actualPosition: 0x606300,
  actualCurrent: 0x607800,
  stationNumber: 0x100b00,
  polarity: 0x607e00,
  enable: 0x2ff005,
  od201001: 0x201001,
  od201002: 0x201002,
  od20100A: 0x20100a,
  od20100B: 0x20100b,
  od20100D: 0x20100d,
  od20100E: 0x20100e,
  od201014: 0x201014,
  // Drive commands and their progress.
  command: 0x2fff00,
  restartState: 0x301007,
  eepromState: 0x30101d,
  saveControl: 0x2ff001,
  saveMotor: 0x2ff003,
} as const;

// Read after every connection: the drive's identity.
export const dtxODs: readonly number[] = [
  OD.deviceName,
  OD.softwareVersion,
  OD.hardwareSerial,
  OD.machineType,
  OD.errorCode,
  OD.stationNumber,
  OD.firmwareId,
  OD.od64101B,
  OD.od30100E,
];

// Units whose partner takes the same unit.
export const UNIT_PARTNERS: Record<number, number[]> = {
  0x231001: [0x231002],
  0x231002: [0x231001],
};
