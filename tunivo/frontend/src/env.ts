// Settings supplied with the build of the page.
declare const __TUNIVO_RESTART_VALUE__: number;
declare const __VELOR_ZH_SITE__: string;
declare const __VELOR_EN_SITE__: string;
declare const __ASSISTANT_SITE__: string;

// The 16-bit value the drives take as a restart command, the same value the
// program's drive link writes.
export const RESTART_VALUE: number = __TUNIVO_RESTART_VALUE__;

export interface AppEnv {
  VELOR_ZH_SITE: string;
  VELOR_EN_SITE: string;
  ASSISTANT_SITE: string;
}

// The site and assistant addresses, and nothing else.
export function getAppEnv(): AppEnv {
  return { VELOR_ZH_SITE: __VELOR_ZH_SITE__, VELOR_EN_SITE: __VELOR_EN_SITE__, ASSISTANT_SITE: __ASSISTANT_SITE__ };
}
