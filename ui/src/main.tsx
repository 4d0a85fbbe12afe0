import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke } from "./host/bridge";
import "./styles.css";

// Minimal page until the interface lands: proves the bridge by showing the service origins.
function App() {
  const [config, setConfig] = useState<string>("");
  const [error, setError] = useState<string>("");
  useEffect(() => {
    invoke("server_config")
      .then((c) => setConfig(JSON.stringify(c)))
      .catch((e) => setError(String(e)));
  }, []);
  return (
    <main className="boot-probe">
      <h1>Brimo Live</h1>
      <pre id="server-config">{config}</pre>
      {error && <pre id="server-config-error">{error}</pre>}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
