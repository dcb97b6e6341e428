// English texts of the screens (language code "en"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Texts marked Plural give the one form (exactly 1) and the other form (every other count).
// These texts are the product's reference wording; change them only together with the other catalogues.

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"Apps"},
    {"categoryFiles", u"Files"},
    {"categoryText", u"Text"},
    {"commonGoEnable", u"Enable"},
    {"dropZoneActive", u"Release to add files · link stays"},
    {"dropZoneIdle", u"Release to share (folders skipped)"},
    {"homeActiveBannerSubtitle", Plural{
        .one = u"{count} file · tap to view link",
        .other = u"{count} files · tap to view link",
    }},
    {"homeDropEmpty", u"No files to share — please drop files (folders are skipped)."},
    {"homeDropHint", u"Or drop files anywhere here"},
    {"homeHeadline", u"Choose what to share"},
    {"homePasteHint", u"Or paste copied files or text with {name}"},
    {"homeShareInProgress", u"Sharing in progress"},
    {"homeSubtitle", u"Pick content to get a link to send"},
    {"notifyDownloadComplete", u"Download complete"},
    {"notifyDownloadsComplete", Plural{
        .one = u"{count} download complete",
        .other = u"{count} downloads complete",
    }},
    {"notifyMoreFiles", Plural{
        .one = u"and {count} more file",
        .other = u"and {count} more files",
    }},
    {"permGateContinue", u"Continue"},
    {"permGateIntro", u"Grant these for the full experience. You can also skip and allow each one later when a feature needs it."},
    {"permGateTitle", u"Permissions required"},
    {"permGrant", u"Grant"},
    {"permGranted", u"Granted"},
    {"permPhotosTitle", u"Photos and videos"},
    {"permPhotosWhy", u"Pick photos and videos from your gallery to send."},
    {"pickerAddText", u"Add text"},
    {"pickerNeedPhotoPermission", u"Photo access required"},
    {"pickerNext", u"Next"},
    {"pickerNoContent", u"No content"},
    {"pickerPackagingXapk", u"Packaging XAPK..."},
    {"pickerPickFiles", u"Choose files"},
    {"pickerSearchHint", u"Search this category"},
    {"pickerSelectedCount", Plural{
        .one = u"{count} item selected",
        .other = u"{count} items selected",
    }},
    {"pickerTextFileName", u"Text_{time}"},
    {"pickerTextHint", u"Type the text to send..."},
    {"pickerTitle", u"Select files"},
    {"pickerTotalSize", u"Total {size}"},
    {"publicActionRetry", u"Try again"},
    {"publicActionSetUp", u"Set one up →"},
    {"publicActionSettings", u"Server settings →"},
    {"publicCertificate", u"The server's certificate is not trusted, so no public link was made."},
    {"publicDraining", u"The server is shutting down for maintenance. Try again in a minute."},
    {"publicFull", u"The server is full right now. Try again later."},
    {"publicNoAnswer", u"The server at {name} did not answer."},
    {"publicNoServer", u"Public links need a Ferrybox server."},
    {"publicNotFound", u"No server named {name} was found."},
    {"publicNotRelay", u"{name} is not a Ferrybox server."},
    {"publicRefused", u"The server at {name} refused the connection."},
    {"publicUnverified", u"The public link was made but does not open from outside ({name})."},
    {"publicVerified", u"Checked: the public link opens from outside."},
    {"publicVersionNew", u"The server needs a newer version of Ferrybox. Update this app."},
    {"publicVersionOld", u"The server runs an older version of Ferrybox that this app cannot use."},
    {"recentTabLabel", u"Recent"},
    {"settingsCheck", u"Check"},
    {"settingsCheckReachable", u"Reachable · round trip {time}"},
    {"settingsCheckVersion", u"Ferrybox server, protocol version {version}"},
    {"settingsChecking", u"Checking…"},
    {"settingsDeviceName", u"Device name"},
    {"settingsDeviceNameHint", u"The name others see in the device list"},
    {"settingsLanguageFollowSystem", u"Follow system"},
    {"settingsLanguageSection", u"Language"},
    {"settingsNotificationsSection", u"Download notifications"},
    {"settingsNotifyDownloads", u"Notify me when a file has been downloaded"},
    {"settingsSave", u"Save"},
    {"settingsSaved", u"Saved"},
    {"settingsServerAddress", u"Server address"},
    {"settingsServerAddressHint", u"IP:port or domain"},
    {"settingsServerAddressNote", u"On a LAN, enter the computer's IP:port (e.g. 192.168.1.5:8080); the recipient opens the same address in a browser to see the device list."},
    {"settingsServerInvalid", u"This is not a server name or IP address."},
    {"settingsServerIpv6", u"Put an IPv6 address in square brackets, e.g. [fd00::1]:8080."},
    {"settingsServerPath", u"Enter only the server's name and port, without a path."},
    {"settingsServerPort", u"The port must be a number from 1 to 65535."},
    {"settingsServerScheme", u"Leave out http:// or https://: enter only the name and port."},
    {"settingsServerSpaces", u"A server address cannot contain spaces."},
    {"settingsServerTooLong", u"This server address is too long."},
    {"settingsTitle", u"Settings"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"Have the recipient open this link in a browser to view and download all files"},
    {"shareCopiedFileLink", u"Copied public link for {name} (works on any network)"},
    {"shareCopiedLanFileLink", u"Copied local network link for {name} (works on the same network)"},
    {"shareCopiedLink", u"Link copied"},
    {"shareDetailTitle", u"Share details"},
    {"shareDownloadedTimes", u"Downloaded {count} times"},
    {"shareFailedBind", u"Sharing couldn't start: no network port could be opened on this computer."},
    {"shareFailedNetwork", u"Sharing couldn't start: the network adapters of this computer couldn't be read."},
    {"shareFailedTunnel", u"Sharing couldn't start: a part of Ferrybox is missing. Please reinstall Ferrybox."},
    {"shareFilesSummary", Plural{
        .one = u"{count} file · {size}",
        .other = u"{count} files · {size}",
    }},
    {"shareFirewallAllow", u"Allow"},
    {"shareFirewallCopy", u"Copy command"},
    {"shareFirewallLinux", u"Other devices may be blocked by the firewall. This command opens the port:"},
    {"shareFirewallWindows", u"Other devices may be blocked by Windows Firewall."},
    {"shareLanAddresses", u"Other addresses of this computer"},
    {"shareLanOnly", u"Local network only - works on the same Wi-Fi"},
    {"shareLinkFailed", u"Couldn't create a public link. Check your connection."},
    {"shareLinkGenerating", u"Generating link…"},
    {"shareLinkGeneratingLan", u"Making a public link… Meanwhile this link works on the same network."},
    {"shareNoLink", u"No link is available: this computer has no local network address and no public link could be made."},
    {"shareReceiversDownloading", Plural{
        .one = u"{count} downloading",
        .other = u"{count} downloading",
    }},
    {"shareStatusSharing", u"Sharing"},
    {"shareStop", u"Stop sharing"},
    {"shareTransferSpeed", u"{size}/s"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

// Returns the English table defined above. It is the only link from outside this translation unit
// to texts, which the unnamed namespace otherwise keeps private. The array is constexpr at
// namespace scope, so what the caller receives refers to storage that lives as long as the
// program. isCompleteCatalogue runs in the static_assert at compile time, so a rejected table
// fails the build rather than this call. For Plural entries, a count of exactly 1 gives "1 file ·
// tap to view link", and any other count, including 0 and 2, takes .other and gives "0 files …"
// and "2 files …". In shareReceiversDownloading the two forms are the same text, so every count
// reads "{count} downloading". Placeholder names in braces must match the ones the program fills
// in.
CatalogueTable CatalogueTables::en() { return texts; }
