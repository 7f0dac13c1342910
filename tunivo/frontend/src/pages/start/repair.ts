// The driver-repair check before a scan over a port: a USB-serial adapter
// whose driver needs the repair tool is offered the repair first.
import { Modal } from "antd";
import { GetRM517K28DriverCOM, UpdateDriver } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError } from "../../services/notify";
import { replyMessage } from "../../services/reply";

export interface RepairDeps {
  find: (com: string) => Promise<string>;
  // Resolves true when the user chose the repair and it succeeded, false
  // when the prompt was cancelled.
  prompt: (com: string) => Promise<boolean>;
}

// True when the scan may go on: the port needs no repair, or it was
// repaired. A failed look-up counts as no repair needed.
export async function repairCheck(com: string, deps: RepairDeps = defaultDeps): Promise<boolean> {
  const found = await deps.find(com).catch(() => "");
  if (!found) return true;
  return deps.prompt(found);
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

const defaultDeps: RepairDeps = {
  find: async (com) => {
    const r = await GetRM517K28DriverCOM(com);
    return r.ok ? String(r.data ?? "") : "";
  },
  // A failed repair keeps the prompt open, with the failure shown: the OK
  // handler takes the close function, so the prompt closes only when told.
  prompt: (com) =>
    new Promise<boolean>((resolve) => {
      const m = Modal.confirm({
        title: intlFN("update.repair.title"),
        content: intlFN("update.repair.text"),
        okText: intlFN("update.repair.fix"),
        cancelText: intlFN("update.repair.cancel"),
        onCancel: () => resolve(false),
        onOk: (close: () => void) => {
          const busy = (loading: boolean) => m.update({ okButtonProps: { loading } });
          busy(true);
          void (async () => {
            const r = await UpdateDriver(com).catch(() => null);
            if (!r?.ok) {
              busy(false);
              notifyError(replyMessage(String(r?.data ?? "")));
              return;
            }
            await wait(2000);
            close();
            resolve(true);
          })();
        },
      });
    }),
};
