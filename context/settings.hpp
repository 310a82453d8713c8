// The settings of the application context that are ours to choose: change
// them here and nowhere else.
#pragma once

namespace lib::settings {

// The version of this build: the context's, and what `brenvik --version`
// prints. A release's signature names the same one.
inline constexpr const char* kVersion = "0.5.0";

// Reverse-domain application identifier; names the log and data folders.
inline constexpr const char* kAppIdentifier = "app.brenvik.desktop";

// Host of the signed update feed (HTTPS only); also the policy's connect origin.
inline constexpr const char* kUpdateFeedHost = "updates.brenvik.app";

// Public key every downloaded update's signature is checked against: the
// base64 text of a minisign public key file. Only the public half lives here.
inline constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkFDRDU5NDQyNTMwRkZCOQpSV1M1L3pBbFJGbk51"
    "aHQvVXkyVW5WREUzeVNkYmpCSmVwa0thTHpjMkVxY1VONGE5c2NZdER2cwo=";

// Development server used only when the front end is served live.
inline constexpr const char* kDevServerUrl = "http://localhost:1420";

}  // namespace lib::settings
