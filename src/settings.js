// Endpoint constants. The shell serves this module generated from its own
// settings (the same defaults, each replaceable by an environment variable), so
// the page always talks to the endpoints the native side was given. This copy
// holds the built-in defaults and is what the page uses when served as is.
// Format the shell keeps: four `export const` lines with JSON values.

export const SERVER_WS = "wss://quorvel.live/ws";
export const SERVER_WS_FALLBACK = "ws://203.0.113.10:7070";
export const SERVER_API = "https://quorvel.live";
export const ICE_SERVERS = [{"urls":["stun:stun.quorvel.live:19302","stun:stun2.quorvel.live:19302"]},{"urls":["turn:203.0.113.10:3478","turn:203.0.113.10:3478?transport=tcp","turns:203.0.113.10:5349?transport=tcp"],"username":"quorvel","credential":"QvTurnRelayPass2026!xy"},{"urls":["turn:relay.quorvel.live:443?transport=tcp"],"username":"quorvelrelayuser","credential":"quorvelrelayuser"}];
