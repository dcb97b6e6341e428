// Spanish texts of the screens (language code "es"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Texts marked Plural give the one form (exactly 1) and the other form (every other count).

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"Apps"},
    {"categoryFiles", u"Archivos"},
    {"categoryText", u"Texto"},
    {"commonGoEnable", u"Activar"},
    {"dropZoneActive", u"Suelta para añadir archivos · el enlace no cambia"},
    {"dropZoneIdle", u"Suelta para compartir (se omiten las carpetas)"},
    {"homeActiveBannerSubtitle", Plural{
        .one = u"{count} archivo · haz clic para ver el enlace",
        .other = u"{count} archivos · haz clic para ver el enlace",
    }},
    {"homeDropEmpty", u"No hay archivos para compartir — suelta archivos (las carpetas se omiten)."},
    {"homeDropHint", u"O suelta archivos en cualquier parte de esta ventana"},
    {"homeHeadline", u"Elige qué compartir"},
    {"homePasteHint", u"O pega archivos o texto copiados con {name}"},
    {"homeShareInProgress", u"Compartiendo"},
    {"homeSubtitle", u"Elige contenido y obtén un enlace para enviarlo"},
    {"notifyDownloadComplete", u"Descarga completada"},
    {"notifyDownloadsComplete", Plural{
        .one = u"{count} descarga completada",
        .other = u"{count} descargas completadas",
    }},
    {"notifyMoreFiles", Plural{
        .one = u"y {count} archivo más",
        .other = u"y {count} archivos más",
    }},
    {"permGateContinue", u"Continuar"},
    {"permGateIntro", u"Concede estos permisos para disfrutar de la experiencia completa. También puedes omitirlos y conceder cada uno más adelante, cuando una función lo necesite."},
    {"permGateTitle", u"Permisos necesarios"},
    {"permGrant", u"Conceder"},
    {"permGranted", u"Concedido"},
    {"permPhotosTitle", u"Fotos y videos"},
    {"permPhotosWhy", u"Elige fotos y videos de tu galería para enviarlos."},
    {"pickerAddText", u"Añadir texto"},
    {"pickerNeedPhotoPermission", u"Se necesita acceso a las fotos"},
    {"pickerNext", u"Siguiente"},
    {"pickerNoContent", u"Sin contenido"},
    {"pickerPackagingXapk", u"Empaquetando XAPK..."},
    {"pickerPickFiles", u"Elegir archivos"},
    {"pickerSearchHint", u"Buscar en esta categoría"},
    {"pickerSelectedCount", Plural{
        .one = u"{count} elemento seleccionado",
        .other = u"{count} elementos seleccionados",
    }},
    {"pickerTextFileName", u"Texto_{time}"},
    {"pickerTextHint", u"Escribe el texto que quieres enviar..."},
    {"pickerTitle", u"Seleccionar archivos"},
    {"pickerTotalSize", u"Total: {size}"},
    {"recentTabLabel", u"Recientes"},
    {"settingsDeviceName", u"Nombre del dispositivo"},
    {"settingsDeviceNameHint", u"El nombre que ven los demás en la lista de dispositivos"},
    {"settingsLanguageFollowSystem", u"Usar el idioma del sistema"},
    {"settingsLanguageSection", u"Idioma"},
    {"settingsNotificationsSection", u"Avisos de descarga"},
    {"settingsNotifyDownloads", u"Avisarme cuando se descargue un archivo"},
    {"settingsSave", u"Guardar"},
    {"settingsSaved", u"Guardado"},
    {"settingsServerAddress", u"Dirección del servidor"},
    {"settingsServerAddressHint", u"IP:puerto o dominio"},
    {"settingsServerAddressNote", u"En una red local, escribe la IP:puerto del equipo (p. ej., 192.168.1.5:8080); el destinatario abre la misma dirección en un navegador para ver la lista de dispositivos."},
    {"settingsTitle", u"Configuración"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"Pide al destinatario que abra este enlace en un navegador para ver y descargar todos los archivos"},
    {"shareCopiedFileLink", u"Se copió el enlace público de {name} (funciona en cualquier red)"},
    {"shareCopiedLanFileLink", u"Se copió el enlace de red local de {name} (funciona en la misma red)"},
    {"shareCopiedLink", u"Enlace copiado"},
    {"shareDetailTitle", u"Detalles del uso compartido"},
    {"shareDownloadedTimes", u"Descargado {count} veces"},
    {"shareFailedBind", u"No se pudo empezar a compartir: no se pudo abrir ningún puerto de red en este equipo."},
    {"shareFailedNetwork", u"No se pudo empezar a compartir: no se pudieron leer los adaptadores de red de este equipo."},
    {"shareFailedTunnel", u"No se pudo empezar a compartir: falta una parte de Ferrybox. Vuelve a instalar Ferrybox."},
    {"shareFilesSummary", Plural{
        .one = u"{count} archivo · {size}",
        .other = u"{count} archivos · {size}",
    }},
    {"shareLanOnly", u"Solo red local - funciona en la misma red Wi-Fi"},
    {"shareLinkFailed", u"No se pudo crear un enlace público. Comprueba tu conexión."},
    {"shareLinkGenerating", u"Generando enlace…"},
    {"shareLinkGeneratingLan", u"Creando un enlace público… Mientras tanto, este enlace funciona en la misma red."},
    {"shareNoLink", u"No hay ningún enlace disponible: este equipo no tiene dirección de red local y no se pudo crear un enlace público."},
    {"shareReceiversDownloading", Plural{
        .one = u"{count} persona descargando",
        .other = u"{count} personas descargando",
    }},
    {"shareStatusSharing", u"Compartiendo"},
    {"shareStop", u"Dejar de compartir"},
    {"shareTransferSpeed", u"{size}/seg"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

// Returns the Spanish table defined above. texts has internal linkage through the unnamed
// namespace, so callers reach it only here. Its static storage keeps the returned table valid for
// the program's lifetime. The compile-time static_assert means any table that isCompleteCatalogue
// rejects fails to build instead of being returned. The Plural entries follow the one/other split
// described in the file's heading. For homeActiveBannerSubtitle, a count of 1 gives "1 archivo ·
// haz clic para ver el enlace". A count of 0 or 5 takes .other and gives "0 archivos …" or "5
// archivos …". The placeholders {count}, {size}, {name} and {time} are replaced by the program, so
// their spelling inside the braces must stay unchanged.
CatalogueTable CatalogueTables::es() { return texts; }
