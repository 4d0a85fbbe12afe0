// The page's entry holds only what its first command needs: the host is asked for the service origins
// at once, while the interface (React and the screens) is fetched and evaluated, instead of after.
import { load_service_origins } from "./origins";
import "./styles.css";

const origins = load_service_origins();
// The interface awaits the answer and shows a failure; until it has, a rejection is not unhandled.
origins.catch(() => {});

import("./interface").then(
  ({ mount_interface }) => mount_interface(origins),
  // The interface did not load: the boot screen stays, with its advice to restart or reinstall.
  (err) => console.error("[boot] the interface did not load:", err),
);
