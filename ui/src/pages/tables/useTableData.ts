// What both table components need: the gift catalogue, the labelled functions and the page's copies
// of the store helpers.
import { useEffect, useMemo, useState } from "react";
import { invoke } from "../../host/api";
import { use_language } from "../../i18n/language";
import { action_categories } from "../../model/actionCatalog";
import { use_game_catalog } from "../../model/gameCatalog";
import { label_functions, table_gifts, type TableGift } from "./tablesModel";

export async function tbl_store_get(key: string): Promise<unknown> {
  try {
    return (await invoke<unknown>("data_get", { key })) ?? null;
  } catch {
    return null;
  }
}

export function tbl_store_set(key: string, value: unknown): void {
  invoke("data_set", { key, value }).catch((err) => console.error("tbl store set:", err));
}

/** The gift catalogue as table gifts, fetched once; a failure leaves it empty, loaded either way. */
export function useTableGifts(): { gifts: TableGift[]; giftsLoaded: boolean } {
  const [gifts, setGifts] = useState<TableGift[]>([]);
  const [giftsLoaded, setGiftsLoaded] = useState(false);
  useEffect(() => {
    let alive = true;
    invoke<unknown>("fetch_gifts")
      .then((answer) => alive && setGifts(table_gifts(answer)))
      .catch(() => {})
      .finally(() => alive && setGiftsLoaded(true));
    return () => {
      alive = false;
    };
  }, []);
  return { gifts, giftsLoaded };
}

/** The functions with their catalogue labels, recomputed on every change of their inputs. */
export function useLabelledFunctions(functions: readonly unknown[], activeGame: string): unknown[] {
  const { language } = use_language();
  const catalog = use_game_catalog();
  return useMemo(() => {
    void catalog;
    return label_functions(functions, action_categories(activeGame || "custom"), language);
  }, [functions, activeGame, language, catalog]);
}
