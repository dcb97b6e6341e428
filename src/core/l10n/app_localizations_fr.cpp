// French texts of the screens (language code "fr"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Texts marked Plural give the one form (0 and 1, by the French plural rule) and the other form.

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"Applis"},
    {"categoryFiles", u"Fichiers"},
    {"categoryText", u"Texte"},
    {"commonGoEnable", u"Activer"},
    {"dropZoneActive", u"Relâchez pour ajouter des fichiers · le lien reste le même"},
    {"dropZoneIdle", u"Relâchez pour partager (dossiers ignorés)"},
    {"homeActiveBannerSubtitle", Plural{
        .one = u"{count} fichier · cliquez pour voir le lien",
        .other = u"{count} fichiers · cliquez pour voir le lien",
    }},
    {"homeDropEmpty", u"Aucun fichier à partager — déposez des fichiers (les dossiers sont ignorés)."},
    {"homeDropHint", u"Ou déposez des fichiers n’importe où ici"},
    {"homeHeadline", u"Choisissez ce que vous voulez partager"},
    {"homePasteHint", u"Ou collez des fichiers ou du texte copiés avec {name}"},
    {"homeShareInProgress", u"Partage en cours"},
    {"homeSubtitle", u"Choisissez du contenu pour obtenir un lien à envoyer"},
    {"notifyDownloadComplete", u"Téléchargement terminé"},
    {"notifyDownloadsComplete", Plural{
        .one = u"{count} téléchargement terminé",
        .other = u"{count} téléchargements terminés",
    }},
    {"notifyMoreFiles", Plural{
        .one = u"et {count} autre fichier",
        .other = u"et {count} autres fichiers",
    }},
    {"permGateContinue", u"Continuer"},
    {"permGateIntro", u"Accordez ces autorisations pour profiter de toutes les fonctionnalités. Vous pouvez aussi passer cette étape et accorder chacune plus tard, lorsqu’une fonctionnalité en a besoin."},
    {"permGateTitle", u"Autorisations requises"},
    {"permGrant", u"Autoriser"},
    {"permGranted", u"Autorisé"},
    {"permPhotosTitle", u"Photos et vidéos"},
    {"permPhotosWhy", u"Choisissez des photos et des vidéos de votre galerie à envoyer."},
    {"pickerAddText", u"Ajouter du texte"},
    {"pickerNeedPhotoPermission", u"Accès aux photos requis"},
    {"pickerNext", u"Suivant"},
    {"pickerNoContent", u"Aucun contenu"},
    {"pickerPackagingXapk", u"Empaquetage du XAPK..."},
    {"pickerPickFiles", u"Choisir des fichiers"},
    {"pickerSearchHint", u"Rechercher dans cette catégorie"},
    {"pickerSelectedCount", Plural{
        .one = u"{count} élément sélectionné",
        .other = u"{count} éléments sélectionnés",
    }},
    {"pickerTextFileName", u"Texte_{time}"},
    {"pickerTextHint", u"Saisissez le texte à envoyer..."},
    {"pickerTitle", u"Sélectionner des fichiers"},
    {"pickerTotalSize", u"Total {size}"},
    {"recentTabLabel", u"Récents"},
    {"settingsDeviceName", u"Nom de l’appareil"},
    {"settingsDeviceNameHint", u"Le nom que les autres voient dans la liste des appareils"},
    {"settingsLanguageFollowSystem", u"Suivre le système"},
    {"settingsLanguageSection", u"Langue"},
    {"settingsNotificationsSection", u"Notifications de téléchargement"},
    {"settingsNotifyDownloads", u"M’avertir quand un fichier a été téléchargé"},
    {"settingsSave", u"Enregistrer"},
    {"settingsSaved", u"Enregistré"},
    {"settingsServerAddress", u"Adresse du serveur"},
    {"settingsServerAddressHint", u"IP:port ou domaine"},
    {"settingsServerAddressNote", u"Sur un réseau local, saisissez l’IP:port de l’ordinateur (par ex. 192.168.1.5:8080) ; le destinataire ouvre la même adresse dans un navigateur pour voir la liste des appareils."},
    {"settingsTitle", u"Paramètres"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"Demandez au destinataire d’ouvrir ce lien dans un navigateur pour voir et télécharger tous les fichiers"},
    {"shareCopiedFileLink", u"Lien public de {name} copié (fonctionne sur n’importe quel réseau)"},
    {"shareCopiedLanFileLink", u"Lien réseau local de {name} copié (fonctionne sur le même réseau)"},
    {"shareCopiedLink", u"Lien copié"},
    {"shareDetailTitle", u"Détails du partage"},
    {"shareDownloadedTimes", u"Téléchargé {count} fois"},
    {"shareFailedBind", u"Impossible de commencer le partage : aucun port réseau n’a pu être ouvert sur cet ordinateur."},
    {"shareFailedNetwork", u"Impossible de commencer le partage : les cartes réseau de cet ordinateur n’ont pas pu être lues."},
    {"shareFailedTunnel", u"Impossible de commencer le partage : un composant de Ferrybox est manquant. Réinstallez Ferrybox."},
    {"shareFilesSummary", Plural{
        .one = u"{count} fichier · {size}",
        .other = u"{count} fichiers · {size}",
    }},
    {"shareLanOnly", u"Réseau local uniquement - fonctionne sur le même Wi-Fi"},
    {"shareLinkFailed", u"Impossible de créer un lien public. Vérifiez votre connexion."},
    {"shareLinkGenerating", u"Génération du lien…"},
    {"shareLinkGeneratingLan", u"Création d’un lien public… En attendant, ce lien fonctionne sur le même réseau."},
    {"shareNoLink", u"Aucun lien disponible : cet ordinateur n’a pas d’adresse sur le réseau local et aucun lien public n’a pu être créé."},
    {"shareReceiversDownloading", Plural{
        .one = u"{count} personne télécharge",
        .other = u"{count} personnes téléchargent",
    }},
    {"shareStatusSharing", u"Partage actif"},
    {"shareStop", u"Arrêter le partage"},
    {"shareTransferSpeed", u"{size}/sec"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

// Returns the French table defined above. It is the single accessor for texts, which the unnamed
// namespace hides from other files. As a constexpr array with static storage, the table outlives
// every caller. The static_assert is checked at compile time, so a table that isCompleteCatalogue
// refuses never builds. In French, 0 falls into the one category, as the heading says. So
// shareFilesSummary with a count of 0 reads "0 fichier · {size}", and a count of 1 reads "1
// fichier · {size}". From 2 upward it takes .other, for example "2 fichiers · {size}".
// shareReceiversDownloading changes the verb too, so 3 gives "3 personnes téléchargent".
CatalogueTable CatalogueTables::fr() { return texts; }
