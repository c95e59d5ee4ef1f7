// Which of the app-wide dialogs is open, and on what.
import { useState } from "react";
import type { AccountTab } from "./types";

export function useDialogs() {
  // The agents dialog, open on nothing or on one registry agent.
  const [agentsDialog, setAgentsDialog] = useState<{ focus: string | null } | null>(null);
  const [accountDialog, setAccountDialog] = useState<{ tab: AccountTab } | null>(null);

  return {
    agentsDialog, openAgents: (focus: string | null = null) => setAgentsDialog({ focus }), closeAgents: () => setAgentsDialog(null),
    accountDialog, openAccount: (tab: AccountTab = "you") => setAccountDialog({ tab }), closeAccount: () => setAccountDialog(null),
  };
}
