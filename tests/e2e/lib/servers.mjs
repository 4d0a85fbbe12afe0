// Small loopback servers for the tests: pages of another origin, and a peer that never answers.
import http from "node:http";
import net from "node:net";

/**
 * Serves fixed pages on 127.0.0.1 on a free port and records every request.
 * routes: { "/path": { status?, headers?, body } | (req, res) => void }
 */
export async function startPageServer(routes) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams) });
    const route = routes[url.pathname];
    if (typeof route === "function") return route(req, res, url);
    if (!route) {
      res.writeHead(404, { "content-type": "text/plain" });
      return res.end("not found");
    }
    res.writeHead(route.status ?? 200, { "content-type": "text/html; charset=utf-8", ...(route.headers ?? {}) });
    res.end(route.body ?? "");
  });
  const port = await listenLoopback(server);
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    seen: (path) => requests.some((r) => r.path === path),
    close: () => {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/** Listens on a free loopback port; answers the port. */
async function listenLoopback(server) {
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return server.address().port;
}

/** Accepts connections and never answers, so every request to it waits until its time-out. */
export async function startSilentServer() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  const port = await listenLoopback(server);
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    connections: () => sockets.size,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

export async function freePort() {
  const server = net.createServer();
  const port = await listenLoopback(server);
  await new Promise((resolve) => server.close(() => resolve()));
  return port;
}
