#pragma once

#include <QString>

// The download location: QV58LINK_DOWNLOAD_URL when set and not empty (a
// mirror, a local test server), else the location built into the tool.
QString baseUrl();
// The catalogue's URL.
QString fileListUrl();
// A package's URL; upgradeFileName is appended as it is, without encoding.
QString upgradeFileUrl(const QString &upgradeFileName);

// True for a URL of the file scheme (any letter case).
bool isFileUrl(const QString &url);

// The local file a file:// URL names, when QV58LINK_DOWNLOAD_URL itself is
// such a URL (a mirror folder) and url is that location followed by a plain
// file name (see fileNameRefusal): the folder followed by that name, taken
// as it is, without decoding. Raises EFOpenError, naming the URL, for any
// other file:// URL, so that neither a built-in location, a redirect nor a
// name from the catalogue leads to a file elsewhere on the host.
QString localDownloadPath(const QString &url);

// Why name cannot be a file directly inside a download folder, or empty when
// it can: no folder separators ("/", "\"), no "." or "..", no drive or stream
// colon, no control characters, none of the characters Windows refuses in a
// name (<>"|?*), and not a device name Windows reserves (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with any extension). The same names are refused on every
// system, so a mirror made on one serves on the other.
QString fileNameRefusal(const QString &name);
