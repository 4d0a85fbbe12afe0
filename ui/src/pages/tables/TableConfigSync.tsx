// Keeps the table on the stream current while the Tables page is not shown: the stored preferences
// with the newest functions, game and gifts, pushed after a quiet moment.
import { useEffect, useState } from "react";
import { invoke } from "../../host/api";
import { table_prefs_key } from "../../store";
import { read_table_prefs, table_config, type TablePrefs } from "./tablesModel";
import { tbl_store_get, useLabelledFunctions, useTableGifts } from "./useTableData";

const SYNC_DEBOUNCE_MS = 400;

export interface TableConfigSyncProps {
  functions: readonly unknown[];
  activeGame: string;
  profileId: string;
  backendOnline: boolean;
  enabled: boolean;
}

export function TableConfigSync({ functions, activeGame, profileId, backendOnline, enabled }: TableConfigSyncProps) {
  const { gifts, giftsLoaded } = useTableGifts();
  const labelled = useLabelledFunctions(functions, activeGame);
  const [prefs, setPrefs] = useState<TablePrefs | null>(null);

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    setPrefs(null);
    tbl_store_get(table_prefs_key(profileId)).then((stored) => current && setPrefs(read_table_prefs(stored)));
    return () => {
      current = false;
    };
  }, [enabled, profileId]);

  useEffect(() => {
    if (!enabled || !giftsLoaded || !backendOnline || !prefs) return;
    const timer = window.setTimeout(() => {
      invoke("update_table_config", { config: table_config(prefs, activeGame, labelled, gifts) }).catch(() => {});
    }, SYNC_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [enabled, giftsLoaded, backendOnline, prefs, labelled, gifts, activeGame]);

  return null;
}
