// Indonesian texts of the screens (language code "id"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Indonesian has a single form for every count: texts with {count} have no Plural forms.

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"Aplikasi"},
    {"categoryFiles", u"File"},
    {"categoryText", u"Teks"},
    {"commonGoEnable", u"Aktifkan"},
    {"dropZoneActive", u"Lepaskan untuk menambahkan file · tautan tetap sama"},
    {"dropZoneIdle", u"Lepaskan untuk berbagi (folder dilewati)"},
    {"homeActiveBannerSubtitle", u"{count} file · klik untuk melihat tautan"},
    {"homeDropEmpty", u"Tidak ada file untuk dibagikan — silakan letakkan file (folder dilewati)."},
    {"homeDropHint", u"Atau letakkan file di mana saja di sini"},
    {"homeHeadline", u"Pilih yang ingin dibagikan"},
    {"homePasteHint", u"Atau tempel file atau teks yang disalin dengan {name}"},
    {"homeShareInProgress", u"Berbagi sedang berlangsung"},
    {"homeSubtitle", u"Pilih konten untuk mendapatkan tautan yang bisa dikirim"},
    {"notifyDownloadComplete", u"Unduhan selesai"},
    {"notifyDownloadsComplete", u"{count} unduhan selesai"},
    {"notifyMoreFiles", u"dan {count} file lainnya"},
    {"permGateContinue", u"Lanjutkan"},
    {"permGateIntro", u"Berikan izin berikut untuk pengalaman yang lengkap. Anda juga bisa melewatinya dan memberikan setiap izin nanti saat fitur membutuhkannya."},
    {"permGateTitle", u"Izin diperlukan"},
    {"permGrant", u"Izinkan"},
    {"permGranted", u"Diizinkan"},
    {"permPhotosTitle", u"Foto dan video"},
    {"permPhotosWhy", u"Pilih foto dan video dari galeri Anda untuk dikirim."},
    {"pickerAddText", u"Tambahkan teks"},
    {"pickerNeedPhotoPermission", u"Perlu akses ke foto"},
    {"pickerNext", u"Berikutnya"},
    {"pickerNoContent", u"Tidak ada konten"},
    {"pickerPackagingXapk", u"Mengemas XAPK..."},
    {"pickerPickFiles", u"Pilih file"},
    {"pickerSearchHint", u"Cari di kategori ini"},
    {"pickerSelectedCount", u"{count} item dipilih"},
    {"pickerTextFileName", u"Teks_{time}"},
    {"pickerTextHint", u"Ketik teks yang ingin dikirim..."},
    {"pickerTitle", u"Pilih file"},
    {"pickerTotalSize", u"Total {size}"},
    {"recentTabLabel", u"Terbaru"},
    {"settingsDeviceName", u"Nama perangkat"},
    {"settingsDeviceNameHint", u"Nama yang dilihat orang lain di daftar perangkat"},
    {"settingsLanguageFollowSystem", u"Ikuti sistem"},
    {"settingsLanguageSection", u"Bahasa"},
    {"settingsNotificationsSection", u"Notifikasi unduhan"},
    {"settingsNotifyDownloads", u"Beri tahu saya saat file selesai diunduh"},
    {"settingsSave", u"Simpan"},
    {"settingsSaved", u"Tersimpan"},
    {"settingsServerAddress", u"Alamat server"},
    {"settingsServerAddressHint", u"IP:port atau domain"},
    {"settingsServerAddressNote", u"Di jaringan lokal, masukkan IP:port komputer (mis. 192.168.1.5:8080); penerima membuka alamat yang sama di browser untuk melihat daftar perangkat."},
    {"settingsTitle", u"Pengaturan"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"Minta penerima membuka tautan ini di browser untuk melihat dan mengunduh semua file"},
    {"shareCopiedFileLink", u"Tautan publik untuk {name} disalin (berfungsi di jaringan mana pun)"},
    {"shareCopiedLanFileLink", u"Tautan jaringan lokal untuk {name} disalin (berfungsi di jaringan yang sama)"},
    {"shareCopiedLink", u"Tautan disalin"},
    {"shareDetailTitle", u"Detail berbagi"},
    {"shareDownloadedTimes", u"Diunduh {count} kali"},
    {"shareFailedBind", u"Berbagi tidak dapat dimulai: tidak ada port jaringan yang dapat dibuka di komputer ini."},
    {"shareFailedNetwork", u"Berbagi tidak dapat dimulai: adaptor jaringan komputer ini tidak dapat dibaca."},
    {"shareFailedTunnel", u"Berbagi tidak dapat dimulai: ada bagian Ferrybox yang hilang. Silakan instal ulang Ferrybox."},
    {"shareFilesSummary", u"{count} file · {size}"},
    {"shareLanOnly", u"Hanya jaringan lokal - berfungsi di Wi-Fi yang sama"},
    {"shareLinkFailed", u"Tidak dapat membuat tautan publik. Periksa koneksi Anda."},
    {"shareLinkGenerating", u"Membuat tautan…"},
    {"shareLinkGeneratingLan", u"Membuat tautan publik… Sementara itu, tautan ini berfungsi di jaringan yang sama."},
    {"shareNoLink", u"Tidak ada tautan: komputer ini tidak punya alamat jaringan lokal dan tautan publik tidak dapat dibuat."},
    {"shareReceiversDownloading", u"{count} orang sedang mengunduh"},
    {"shareStatusSharing", u"Sedang berbagi"},
    {"shareStop", u"Berhenti berbagi"},
    {"shareTransferSpeed", u"{size}/dtk"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

// Hands out the 69 Indonesian entries above. texts sits in this file's anonymous namespace with
// static storage, so it exists for the whole run of the program and only this function reaches it
// from outside. The static_assert above stops the build whenever isCompleteCatalogue rejects the
// array, so a key that is added, dropped or moved breaks compilation here rather than showing up
// at run time. Every entry is a single string, and the function returns the array as is, so
// editing a text needs no change to this line.
CatalogueTable CatalogueTables::id() { return texts; }
