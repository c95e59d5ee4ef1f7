// An own stream made on another computer of the account: its checkout is on
// that computer, and what its turns do and Undo turn puts back changes the
// files there. That computer is named by the label the team server lists
// for it among the account's devices.
import { useEffect, useState } from "react";
import type { StreamSummary } from "../../client/types";
import { useApp } from "../../state/app";
import type { OtherComputer } from "./transcript/props";

interface Device { device: string; label?: string | null }

// "your other computer, ann-laptop · Linux"; without a label the server
// lists, only "your other computer".
export function otherComputerWords(label: string | null | undefined): string {
  const named = label?.trim();
  return named ? `your other computer, ${named}` : "your other computer";
}

export function useOtherComputer(stream: Pick<StreamSummary, "own" | "elsewhere">, signedIn: boolean): OtherComputer | null {
  const backend = useApp().backend;
  const device = stream.own ? stream.elsewhere ?? null : null;
  const [label, setLabel] = useState<{ device: string; label: string | null } | null>(null);
  useEffect(() => {
    if (!device || !signedIn) return;
    let live = true;
    backend.call<Device[] | { devices: Device[] }>("team_call", { method: "GET", path: "/v1/me/devices", body: null }).then(
      (r) => {
        const listed = (Array.isArray(r) ? r : r?.devices ?? []).find((d) => d.device === device);
        if (live) setLabel({ device, label: listed?.label ?? null });
      },
      () => { if (live) setLabel({ device, label: null }); },
    );
    return () => { live = false; };
  }, [backend, device, signedIn]);
  if (!device) return null;
  return { device, words: otherComputerWords(label?.device === device ? label.label : null) };
}
