/*
 * Keeps the Czech design texts of the run-time messages in one array, where a text's position is
 * its message index, and hands out either that text or the current language's version. Lexicon
 * asks the program's language engine on every call, so a text fetched after a language switch
 * follows the new language. LexiconDesignText reads the array directly and never consults the
 * engine.
 */
#include "i18n/lexicon.h"

#include "i18n/language_engine.h"

#include <array>

namespace {
// Design texts (Czech), in index order.
const std::array<const char*, LexiconSize> designTexts = {
    "Neznámé telefonní číslo",
    "Ukončit program Qorin office?",
    "Potvrzení",
    "Diagnostická data byla úspěšně odeslána.",
    "Chyba připojení k internetu",
    "Data nelze odeslat, prověřte připojení k internetu.",
    "Program startuje...",
    "Připojování na SIP server",
    "CHYBA: SIP server nenalezen",
    "CHYBA: Odmítnuta registrace na SIP server",
    "První nastavení",
    "Ano",
    "Ne",
    "Vchod bez kamery",
    "Neautorizovaný přístup ke kameře",
    "Chybná URL kamery",
    "Program je připraven",
    "Peer-To-Peer režim",
    "CHYBA: SIP modul se neočekávaně ukončil",
    "Přijmout hovor",
    "Otevřít dveře %1",
    "Dveřní telefon je obsazený",
    "zvoní",
    "Zobrazit",
    "Registrováno na %1",
    "Žádné zvukové zařízení",
    "SIP modul se restartuje",
    "SIP modul neběží",
    "Zavěsit",
    "Volat",
    "Kamera %1",
    "Minimalizovat",
    "Není nainstalován prohlížeč PDF, který by otevřel %1",
    "CHYBA: SIP modul nepřečetl registrační údaje",
    "SIP modul se znovu spouští (pokus %1)...",
    "Historie",
    "Zmeškaná zvonění: %1",
    "Historie se nezaznamenává: disk je plný nebo do souboru nelze zapisovat.",
    "Obrázek",
    "Čas",
    "Dveřní telefon",
    "Výsledek",
    "Otevřené dveře",
    "Nedokončeno",
    "Přijato zde",
    "Přijato jinde",
    "Zmeškáno",
    "Odmítnuto",
    "Obsazeno",
    "Otevření dveří",
    "Bez obrázku z kamery",
    "Smazat celou historii návštěv?",
    "Historie byla exportována do %1",
    "Export se nezdařil: %1",
    "Exportuji historii...",
    "Začátek zvonění",
    "O 3 s později",
    "Otevření dveří %1",
    "Zrušit",
    "Dveřní telefon nepřijal hovor",
    "Kamera neodpovídá",
    "Diagnostická data nelze odeslat",
    "Název poštovního serveru %1 nelze najít (DNS).",
    "Poštovní server %1 odmítl spojení.",
    "Šifrované spojení s poštovním serverem %1 se nezdařilo (TLS).",
    "Poštovní server %1 nenabízí šifrované spojení (STARTTLS) a pošta se posílá jen šifrovaně; heslo nikdy neodchází "
    "nešifrované.",
    "Poštovní server %1 odmítl přihlášení (uživatel nebo heslo v support.ini).",
    "Poštovní server %1 zprávu nepřijal.",
    "Nastavení pošty v support.ini nelze použít.",
    "Adresa pro kopii není jedna platná e-mailová adresa.",
    "Odesílání je vypnuto: support.ini neuvádí skutečný poštovní server (%1). Uložte protokol do souboru a pošlete jej "
    "technické podpoře jinou cestou.",
    "Podrobnosti: %1",
    "Uložit protokol",
    "Protokol byl uložen do souboru %1.",
    "Protokol nelze uložit do souboru %1: %2",
    "SIP modul běží s nastavením z minulého spuštění: jeho konfigurační soubor nelze zapsat (plný disk nebo jen pro "
    "čtení).",
    "Otevírám dveře %1...",
    "Dveře %1: kód odeslán",
    "Hovor skončil dříve, než kód odešel",
    "SIP modul nepotvrdil odeslání kódu",
    "Nezdařilo se: %1",
    "Dveře %1 neotevřeny: %2",
    "Obraz komunikátoru:",
    "HTTP kamera komunikátoru",
    "Video přes SIP",
    "RTSP adresa",
    "Adresa snímku (JPEG)",
    "Adresa obrazu:",
    "Adresa obrazu: rtsp://… (pro UDP připojte ?transport=udp) nebo adresa jednoho snímku JPEG http(s)://…; přihlašuje "
    "se administrátorským heslem komunikátoru",
};
} // namespace

// Indexes are positions in the array: for instance 2 is the confirmation title, and 11 and 12 are
// the Yes and No that question_box.cpp puts on its buttons.
QString LexiconDesignText(int index) {
    // Any index outside 0 .. LexiconSize - 1, such as -1 or 137, returns an empty string instead
    // of reading past the array.
    if (index < 0 || index >= LexiconSize)
        return {};
    // The literals are UTF-8 source text, so they are decoded as UTF-8, which keeps letters such
    // as č and ž intact.
    return QString::fromUtf8(designTexts[index]);
}

QString Lexicon(int index) {
    // Range checking and the choice of language are left to the engine's LexiconText.
    return LangManEngine().LexiconText(index);
}
