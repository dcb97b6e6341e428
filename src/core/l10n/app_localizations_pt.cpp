// Portuguese texts of the screens (language code "pt"): one line per text key.
//
// For translators: change only the texts inside u"..." quotes. Words in braces, such as
// {count}, {size}, {name}, {version} and {time}, are filled in by the program and stay exactly
// as written; each text keeps the ones the English text has.
// Texts marked Plural give the one form (0 and 1, by the Portuguese plural rule) and the other form.

#include "l10n/catalogue_table.h"

namespace {

// clang-format off
constexpr CatalogueEntry texts[] = {
    {"appTitle", u"Ferrybox"},
    {"categoryApps", u"Apps"},
    {"categoryFiles", u"Arquivos"},
    {"categoryText", u"Texto"},
    {"commonGoEnable", u"Ativar"},
    {"dropZoneActive", u"Solte para adicionar arquivos · o link continua o mesmo"},
    {"dropZoneIdle", u"Solte para compartilhar (pastas são ignoradas)"},
    {"homeActiveBannerSubtitle", Plural{
        .one = u"{count} arquivo · clique para ver o link",
        .other = u"{count} arquivos · clique para ver o link",
    }},
    {"homeDropEmpty", u"Nenhum arquivo para compartilhar — solte arquivos (pastas são ignoradas)."},
    {"homeDropHint", u"Ou solte arquivos em qualquer lugar aqui"},
    {"homeHeadline", u"Escolha o que compartilhar"},
    {"homePasteHint", u"Ou cole arquivos ou textos copiados com {name}"},
    {"homeShareInProgress", u"Compartilhando"},
    {"homeSubtitle", u"Escolha o conteúdo para gerar um link e enviar"},
    {"notifyDownloadComplete", u"Download concluído"},
    {"notifyDownloadsComplete", Plural{
        .one = u"{count} download concluído",
        .other = u"{count} downloads concluídos",
    }},
    {"notifyMoreFiles", Plural{
        .one = u"e mais {count} arquivo",
        .other = u"e mais {count} arquivos",
    }},
    {"permGateContinue", u"Continuar"},
    {"permGateIntro", u"Conceda estas permissões para ter a experiência completa. Você também pode pular e permitir cada uma depois, quando um recurso precisar dela."},
    {"permGateTitle", u"Permissões necessárias"},
    {"permGrant", u"Permitir"},
    {"permGranted", u"Permitido"},
    {"permPhotosTitle", u"Fotos e vídeos"},
    {"permPhotosWhy", u"Escolha fotos e vídeos da sua galeria para enviar."},
    {"pickerAddText", u"Adicionar texto"},
    {"pickerNeedPhotoPermission", u"É necessário acesso às fotos"},
    {"pickerNext", u"Próximo"},
    {"pickerNoContent", u"Nenhum conteúdo"},
    {"pickerPackagingXapk", u"Empacotando XAPK..."},
    {"pickerPickFiles", u"Escolher arquivos"},
    {"pickerSearchHint", u"Pesquisar nesta categoria"},
    {"pickerSelectedCount", Plural{
        .one = u"{count} item selecionado",
        .other = u"{count} itens selecionados",
    }},
    {"pickerTextFileName", u"Texto_{time}"},
    {"pickerTextHint", u"Digite o texto que deseja enviar..."},
    {"pickerTitle", u"Selecionar arquivos"},
    {"pickerTotalSize", u"Total: {size}"},
    {"recentTabLabel", u"Recentes"},
    {"settingsDeviceName", u"Nome do dispositivo"},
    {"settingsDeviceNameHint", u"O nome que os outros veem na lista de dispositivos"},
    {"settingsLanguageFollowSystem", u"Seguir o sistema"},
    {"settingsLanguageSection", u"Idioma"},
    {"settingsNotificationsSection", u"Notificações de download"},
    {"settingsNotifyDownloads", u"Avisar quando um arquivo for baixado"},
    {"settingsSave", u"Salvar"},
    {"settingsSaved", u"Salvo"},
    {"settingsServerAddress", u"Endereço do servidor"},
    {"settingsServerAddressHint", u"IP:porta ou domínio"},
    {"settingsServerAddressNote", u"Em uma rede local, informe o IP:porta do computador (ex.: 192.168.1.5:8080); o destinatário abre o mesmo endereço em um navegador para ver a lista de dispositivos."},
    {"settingsTitle", u"Configurações"},
    {"settingsVersionLine", u"Ferrybox · v{version}"},
    {"shareAllFilesHint", u"Peça ao destinatário para abrir este link em um navegador para ver e baixar todos os arquivos"},
    {"shareCopiedFileLink", u"Link público de {name} copiado (funciona em qualquer rede)"},
    {"shareCopiedLanFileLink", u"Link da rede local de {name} copiado (funciona na mesma rede)"},
    {"shareCopiedLink", u"Link copiado"},
    {"shareDetailTitle", u"Detalhes do compartilhamento"},
    {"shareDownloadedTimes", u"Baixado {count} vezes"},
    {"shareFailedBind", u"Não foi possível começar a compartilhar: nenhuma porta de rede pôde ser aberta neste computador."},
    {"shareFailedNetwork", u"Não foi possível começar a compartilhar: não foi possível ler os adaptadores de rede deste computador."},
    {"shareFailedTunnel", u"Não foi possível começar a compartilhar: falta uma parte do Ferrybox. Reinstale o Ferrybox."},
    {"shareFilesSummary", Plural{
        .one = u"{count} arquivo · {size}",
        .other = u"{count} arquivos · {size}",
    }},
    {"shareLanOnly", u"Somente rede local - funciona na mesma rede Wi-Fi"},
    {"shareLinkFailed", u"Não foi possível criar um link público. Verifique sua conexão."},
    {"shareLinkGenerating", u"Gerando link…"},
    {"shareLinkGeneratingLan", u"Criando um link público… Enquanto isso, este link funciona na mesma rede."},
    {"shareNoLink", u"Nenhum link disponível: este computador não tem endereço de rede local e não foi possível criar um link público."},
    {"shareReceiversDownloading", Plural{
        .one = u"{count} pessoa baixando",
        .other = u"{count} pessoas baixando",
    }},
    {"shareStatusSharing", u"Compartilhando"},
    {"shareStop", u"Parar de compartilhar"},
    {"shareTransferSpeed", u"{size}/seg"},
};
// clang-format on
static_assert(isCompleteCatalogue(texts), "every key of text_keys.def, once, in its order");

} // namespace

CatalogueTable CatalogueTables::pt() { return texts; }
