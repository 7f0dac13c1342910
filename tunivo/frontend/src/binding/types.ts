// Records the program answers with or takes, as far as the page relies on them.

// The reply record of most operations.
export interface ACK<T = any> {
  ok: boolean;
  data: T;
  data_?: unknown;
  od?: number;
}

// One pending result of "event:uart:ivs".
export interface IVItem {
  ident: string;
  ack: ACK;
}

export interface WaveMsg {
  no: number;
  status: number;
  data_id: string;
  data: number[] | null;
  process: [number, number] | number[] | null;
  ng: string;
  mode: string;
  scope_byte: number;
  sample_period: number;
  samples: number;
  fault_code: number;
  finished: boolean;
  // Kept by the page for a continuous capture: every sample received.
  total?: number;
}

export interface ConnectParam {
  com?: string;
  baud_rate?: number;
  baud_download?: number;
  conn_type?: string;
  conn_protocol?: string;
  ble_addr?: string;
  no?: number;
  nominal_baud?: number;
  nominal_sample?: number;
  data_baud?: number;
  data_sample?: number;
  client_id?: number;
  [k: string]: unknown;
}

export interface DatRef {
  dat_name: string;
  mc_no: number;
}

export interface DialogFilter {
  DisplayName: string;
  Pattern: string;
}

export interface DialogOptions {
  DefaultDirectory?: string;
  DefaultFilename?: string;
  Title?: string;
  Filters?: DialogFilter[];
  ShowHiddenFiles?: boolean;
  CanCreateDirectories?: boolean;
  ResolvesAliases?: boolean;
  TreatPackagesAsDirectories?: boolean;
}

export interface BatchWriteItem {
  index: number;
  no: number;
  data: unknown;
}

export interface GrpCfgItem {
  key: string;
  label: string;
  read_only?: boolean;
  children?: GrpCfgItem[];
}
