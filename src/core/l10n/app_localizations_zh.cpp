// Chinese texts of the screens (language code "zh"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Chinese has a single form for every count: texts with {count} have no Plural forms.
// These texts are the product's reference wording; change them only together with the other catalogues.

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"应用"},
    {"categoryFiles", u"文件"},
    {"categoryText", u"文本"},
    {"commonGoEnable", u"去开启"},
    {"dropZoneActive", u"松开追加文件 · 链接不变"},
    {"dropZoneIdle", u"松开开始分享 (文件夹会跳过)"},
    {"homeActiveBannerSubtitle", u"{count} 个文件 · 点此查看链接"},
    {"homeDropEmpty", u"没有可分享的文件 -- 请拖入文件 (文件夹已跳过)."},
    {"homeDropHint", u"或把文件拖到这里"},
    {"homeHeadline", u"选择要分享的内容"},
    {"homePasteHint", u"也可以用 {name} 粘贴复制的文件或文字"},
    {"homeShareInProgress", u"分享进行中"},
    {"homeSubtitle", u"点卡片选内容, 生成链接发给对方"},
    {"notifyDownloadComplete", u"下载完成"},
    {"notifyDownloadsComplete", u"{count} 次下载已完成"},
    {"notifyMoreFiles", u"以及另外 {count} 个文件"},
    {"permGateContinue", u"进入"},
    {"permGateIntro", u"开启下列权限可获得完整体验; 也可先跳过, 用到某功能时再授权。"},
    {"permGateTitle", u"授权以继续"},
    {"permGrant", u"去授权"},
    {"permGranted", u"已授权"},
    {"permPhotosTitle", u"照片和视频"},
    {"permPhotosWhy", u"选择相册里的照片、视频来发送。"},
    {"pickerAddText", u"添加文本"},
    {"pickerNeedPhotoPermission", u"需要相册权限"},
    {"pickerNext", u"下一步"},
    {"pickerNoContent", u"没有内容"},
    {"pickerPackagingXapk", u"打包 XAPK..."},
    {"pickerPickFiles", u"选择文件"},
    {"pickerSearchHint", u"搜索当前分类"},
    {"pickerSelectedCount", u"已选 {count} 项"},
    {"pickerTextFileName", u"文本_{time}"},
    {"pickerTextHint", u"输入要发送的文字..."},
    {"pickerTitle", u"选择文件"},
    {"pickerTotalSize", u"共 {size}"},
    {"recentTabLabel", u"最近"},
    {"settingsDeviceName", u"设备名"},
    {"settingsDeviceNameHint", u"别人在设备列表里看到的名字"},
    {"settingsLanguageFollowSystem", u"跟随系统"},
    {"settingsLanguageSection", u"语言"},
    {"settingsNotificationsSection", u"下载通知"},
    {"settingsNotifyDownloads", u"有文件下载完成时通知我"},
    {"settingsSave", u"保存"},
    {"settingsSaved", u"已保存"},
    {"settingsServerAddress", u"服务器地址"},
    {"settingsServerAddressHint", u"IP:端口 或 域名"},
    {"settingsServerAddressNote", u"局域网填电脑 IP:端口(如 192.168.1.5:8080); 接收方浏览器打开同一地址即可看到设备列表."},
    {"settingsTitle", u"设置"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"请对方用浏览器打开此链接, 即可查看并下载全部文件"},
    {"shareCopiedFileLink", u"已复制 {name} 的公网直链(任意网络可用)"},
    {"shareCopiedLanFileLink", u"已复制 {name} 的局域网链接(同一网络可用)"},
    {"shareCopiedLink", u"已复制链接"},
    {"shareDetailTitle", u"分享详情"},
    {"shareDownloadedTimes", u"已下载 {count} 次"},
    {"shareFailedBind", u"无法开始分享: 本机无法打开网络端口。"},
    {"shareFailedNetwork", u"无法开始分享: 无法读取本机的网络适配器。"},
    {"shareFailedTunnel", u"无法开始分享: Ferrybox 缺少组件, 请重新安装 Ferrybox。"},
    {"shareFilesSummary", u"{count} 个文件 · {size}"},
    {"shareLanOnly", u"仅局域网, 同一 WiFi 可用"},
    {"shareLinkFailed", u"暂时无法生成公网链接, 请检查网络。"},
    {"shareLinkGenerating", u"生成链接中…"},
    {"shareLinkGeneratingLan", u"正在生成公网链接… 在此期间, 同一网络内可用此链接。"},
    {"shareNoLink", u"暂无可用链接: 本机没有局域网地址, 也未能生成公网链接。"},
    {"shareReceiversDownloading", u"{count} 人正在下载"},
    {"shareStatusSharing", u"分享中"},
    {"shareStop", u"停止分享"},
    {"shareTransferSpeed", u"{size}/秒"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

CatalogueTable CatalogueTables::zh() { return texts; }
