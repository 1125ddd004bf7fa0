#!/usr/bin/env python3
"""Writes the German language file of the shipped install tree in Windows-1252.

    tests/lists/make_german_language.py install-tree/language/deutsch/formular.dsch
"""
import sys
M, F, B = 'M', 'F', 'B'
recs = []
def r(g, k, n, t): recs.append((g, k, n, t))

# --- group 1: main window, start-up, communication ---
for n, t in [
 (1, "Keine Verbindung zur Maschine!@Bitte zuerst verbinden."),
 (5, "Maschine"), (6, "offline"), (7, "keine Verbindung zur Steuerung"), (8, "offline"),
 (9, "keine Verbindung"), (10, "Normalbetrieb"), (11, "Parametriermodus"), (12, "Displaytext-Modus"),
 (13, "Update-Modus"), (14, "unbekannter Modus"), (15, "B0:"), (16, "B1:"), (17, "B2:"), (18, "B3:"),
 (20, "Wiederholungen:"), (21, "Module:"), (22, "Steckplätze:"),
 (23, "Zeitüberschreitung der Antwort"), (24, "Prüfsummenfehler"), (25, "falsches Startbyte"),
 (27, "falsches Kommando in der Antwort"),
 (28, "Die Sprachdatei ist fehlerhaft!@Es werden die bisher gelesenen Texte verwendet."),
 (29, "Die Sprachdatei fehlt!@Es werden die bisherigen Texte verwendet."),
 (30, "Maschine meldet: gesperrt"), (31, "Maschine meldet: Auftrag abgelehnt"),
 (32, "Die Schnittstelle ist nicht geöffnet!"),
 (33, "Die Bildschirmauflösung ist zu klein für dieses Programm."),
 (37, "Die Verbindung zur Maschine wurde unterbrochen!"),
 (38, "Testbetrieb"), (39, "Testbetrieb angefordert"), (40, "Diese Funktion ist für diese Steuerung nicht verfügbar."),
 (41, "Maschine gesperrt"), (42, "Verbinde mit Kopf-CPU ..."), (43, "Verbinde mit Steuerung ..."),
 (44, "Verbinde mit Mervo-Steuerung ..."), (45, "Verbindungsaufbau abgebrochen"), (46, "keine Verbindung zur Kopf-CPU"),
 (47, "Bootloader"), (48, "Update Fahrmodul"), (49, "Update Cleanmodul"), (50, "Update Lademodul"),
 (51, "Update Bootloader"), (52, "Kein Drucker verfügbar: es wurde nichts gedruckt."),
 (53, "keine Antwort der Maschine (CAN)"),
]: r(1, M, n, t)

for n, t in [
 (0, "Tarvix Service"), (1, "Steuerung:"),
 (2, "Kopf-CPU klassisch"), (3, "Hybrid-Steuerung"), (4, "Kompakt-Steuerung"), (5, "Mervo Kompakt"),
 (6, "Kopf-CPU STM32"), (7, "Kompakt STM32"), (19, "Steuerung"),
 # Menu items say what they do; one that opens a window or asks first ends
 # with "...". Numbers 52 to 59 and 65 label the items of every family alike.
 (20, "&Datei"), (21, "&Beenden"), (30, "&Einstellungen"), (31, "&Serielle Schnittstelle..."),
 (32, "&Betriebsmodus"), (37, "&Offline-Testbetrieb"), (50, "&Service-Funktionen"),
 (51, "&Bus-Konfiguration ermitteln..."), (52, "&Modulparameter..."), (53, "&Displaytexte laden..."),
 (54, "F&irmware updaten..."), (55, "Maschinen&anbausätze generieren..."), (56, "&Fehlerarchiv..."),
 (57, "Maschinen&testfunktion..."), (58, "&Spezialfunktionen"), (59, "&Werksparameter..."),
 (60, "&Betriebsstundenzähler"), (61, "Betriebsstundenzähler &archivieren"),
 (62, "Betriebsstundenzähler &restaurieren..."), (63, "&EEPROM mit Standardwerten laden..."),
 (64, "&Wartungszähler rücksetzen..."), (65, "&Seriennummer eingeben..."),
 (80, "&Zusatzfunktionen"), (81, "&Displaytexte bearbeiten..."), (82, "&Supervisor-Passwort"),
 (83, "Passwort &eingeben..."), (84, "Passwort ä&ndern..."), (90, "&Hilfe"), (91, "&Betriebsstundenzähler..."),
 (92, "&EEPROM mit Standardwerten laden..."),
 # Tool tips 100-107 and captions 300-307 name what tile 0-7 opens.
 (100, "Bus-Konfiguration ermitteln"), (101, "Fehlerarchiv anzeigen"), (102, "Maschinentestfunktion"),
 (103, "Maschinenanbausätze generieren"), (104, "Modulparameter bearbeiten"), (105, "Werksparameter bearbeiten"),
 (106, "Displaytexte laden"), (107, "Firmware laden"),
 (108, "Verbindung zur Maschine"), (119, "Verbindungszustand"),
 (120, "Status"), (121, "Betriebsart"), (122, "Statusbyte B0"), (123, "Statusbyte B1"), (124, "Statusbyte B2"),
 (125, "Statusbyte B3"), (126, "Statusbyte B4"), (127, "Wiederholungen"), (128, "Meldung"),
 (130, "Deutsch"), (131, "Englisch"), (132, "Französisch"), (133, "Spanisch"), (134, "Italienisch"),
 (135, "Portugiesisch"), (136, "Niederländisch"), (137, "Norwegisch"), (138, "Schwedisch"), (139, "Dänisch"),
 (140, "Finnisch"), (141, "Polnisch"), (142, "Ungarisch"), (143, "Rumänisch"), (144, "Tschechisch"),
 (145, "Türkisch"), (146, "Griechisch"), (147, "Russisch"),
 (200, "OK"), (201, "Abbruch"), (202, "Passworteingabe"), (203, "Passworteingabe wiederholen"), (204, "Bitte Passwort eingeben"),
 (205, "Neues Passwort:"),
 (300, "Buskonfiguration"), (301, "Fehlerarchiv"), (302, "Maschinentest"), (303, "Anbausätze"),
 (304, "Modulparameter"), (305, "Werksparameter"), (306, "Displaytexte"), (307, "Firmware"), (308, "Betriebsstunden"), (309, "Seriennummer"),
]: r(1, F, n, t)

# --- group 2: names of machine lines and modules ---
for n, t in [(1, "Kopf-CPU"), (2, "Fahrmodul"), (3, "Cleanmodul"), (4, "Hubmodul"), (5, "Zubehörmodul"),
             (6, "Lademodul"), (7, "Servicemodul"), (8, "Betriebsdaten"), (9, "Fahrmodul Vuzaraz"),
             (10, "Hybridsteuerung"), (12, "Steuerung"), (13, "Hybridmodul"), (14, "Fahrmodul"), (15, "Cleanmodul"),
             (40, "wird angefordert, bitte warten ...")]:
    r(2, M, n, t)
# modules of the DXR lines of the STM32 head machines
for n, t in [(16, "DXR-Powermodul"), (17, "DXR-Cleanmodul"), (18, "DXR-Hubmodul"), (42, "DXR-Fahrmodul")]:
    r(2, M, n, t)
# download targets and the 18 display-text languages in slot order
for n, t in [(11, "Kompaktsteuerung"), (19, "Fahrmodul Dual-PM"), (41, "DXR-Modul")] + list(zip(range(20, 38), [
        "Deutsch", "Englisch", "Französisch", "Spanisch", "Italienisch", "Portugiesisch", "Niederländisch",
        "Norwegisch", "Schwedisch", "Dänisch", "Finnisch", "Polnisch", "Ungarisch", "Rumänisch", "Tschechisch",
        "Türkisch", "Griechisch", "Russisch"])):
    r(2, M, n, t)

# --- group 3: settings window and port search ---
for n, t in [(1, "Die gewählte Schnittstelle ist nicht verfügbar!"), (2, "Suche Maschine an den Schnittstellen ..."),
             (3, "An keiner Schnittstelle wurde eine Maschine gefunden."), (4, "Maschine an COM"),
             (5, " gefunden."), (6, "Keine Maschine gefunden; mindestens eine Schnittstelle ist belegt.")]:
    r(3, M, n, t)
for n, t in [(1, "Einstellungen"), (2, "Schnittstelle"), (100, "OK"), (101, "Abbruch"), (102, "Automatische Suche")]:
    r(3, F, n, t)

# --- group 4: bus views (state texts 1 and 2 answer the row names) ---
for n, t in [(1, "ja"), (2, "nein"), (3, "Version"), (4, "Typ / Variante"), (5, "Am Bus"), (6, "Betriebsbereit"),
             (7, "Fehler"), (8, "Knotenadresse"), (9, "Variante"), (10, "Hardware")]:
    r(4, M, n, t)
for n, t in [(1, "Buskonfiguration"), (100, "zurück")]:
    r(4, F, n, t)
# node captions of the compact controllers
for n, t in [(43, "STM32-Kompakt-Steuerung")]:
    r(2, M, n, t)

# --- group 5: parameter selection windows ---
for n, t in [(1, "Modulparameter"), (2, "Maschinentyp"), (3, "Modul auswählen"), (100, "OK"), (101, "Abbruch")]:
    r(5, F, n, t)
# entries of the module lists beside the module names of group 2
for n, t in [(1, "Kopf-CPU"), (2, "Betriebsdaten")]:
    r(5, M, n, t)

# --- group 5: EEPROM standard values of the special functions ---
for n, t in [(10, "Das EEPROM der Steuerung wird mit Standardwerten geladen."),
             (11, "Alle eingestellten Parameter gehen dabei verloren. Fortfahren?"), (12, "Sind Sie sicher?"),
             (13, "Die Standardwerte wurden geladen."), (14, "Betriebsstunden werden gesichert ..."),
             (15, "Standardwerte werden geladen ..."), (16, "EEPROM mit Standardwerten laden?")]:
    r(5, M, n, t)

# --- group 6: parameter editors ---
for n, t in [(1, "Parameter"), (100, "Parameter aus Maschine lesen"), (101, "Parameter aus Datei lesen"),
             (102, "Standardwerte laden"), (103, "Parameter in Maschine schreiben"),
             (104, "Parameter in Datei schreiben"), (105, "Abbruch")]:
    r(6, F, n, t)
for n, t in [(14, "Die Standardparameter wurden übernommen."),
             (15, "Die Parameterliste oder Parameterdatei fehlt, ist zu kurz oder fehlerhaft!"),
             (16, "Die Standarddatei fehlt oder ist zu kurz.@Sie wird aus den eingebauten Standardwerten neu angelegt."),
             (17, "Prüfsummenfehler in der Parameterdatei!"), (20, "Standardparameter geladen"),
             (25, "Parameter aus Datei gelesen"), (26, "Parameter in Datei gespeichert"),
             (43, "Die Parameter wurden nicht in eine Datei gespeichert!"), (19, "Ungültige Eingabe!"),
             (21, "Parameter erfolgreich geschrieben."),
             (22, "Keine Änderung gegenüber der Maschine: es wurde nichts gesendet."),
             (27, "Kurzansicht"), (28, "Vollansicht"),
             (29, "Schreiben abgelehnt: es wurde nichts gesendet."),
             (18, "Parameter aus Maschine gelesen"), (23, "Parameter werden aus der Maschine gelesen ..."),
             (24, "Parameter werden in die Maschine geschrieben ..."),
             (41, "Der gewählte Maschinentyp ist nicht der der angeschlossenen Maschine.@Parameter trotzdem schreiben?"),
             (42, "Die Parameter wurden weder aus der Maschine noch aus einer Datei gelesen.@Trotzdem schreiben?"),
             (45, "Für dieses Modul gibt es keine Parameter.")]:
    r(6, M, n, t)
# headlines of the module editors, by module
for n, t in [(1, "Parameter Kopf-CPU"), (2, "Parameter Fahrmodul"), (3, "Parameter Cleanmodul 1"),
             (4, "Parameter Cleanmodul 2"), (5, "Parameter Hubmodul 1"), (6, "Parameter Hubmodul 2"),
             (7, "Parameter Zubehörmodul"), (8, "Parameter Lademodul"), (9, "Parameter Servicemodul"),
             (10, "Betriebsdaten der Kopf-CPU")]:
    r(6, M, n, t)
# headlines of the STM32 head editor on the DXR lines
for n, t in [(11, "Parameter Kopf-CPU STM32"), (12, "Parameter DXR-Powermodul"),
             (46, "Parameter DXR-Cleanmodul"), (47, "Parameter DXR-Hubmodul"),
             (48, "Prüfsummenfehler: die Parameter der Maschine sind fehlerhaft!")]:
    r(6, M, n, t)
# column headings of the parameter grids
for n, t in [(30, "Nr."), (31, "Parameter"), (32, "Typ"), (33, "Beschreibung"), (34, "Faktor"),
             (35, "Min."), (36, "Max."), (37, "Zugriff"), (38, "Rohwert"), (39, "Einheit"),
             (40, "Wert")]:
    r(6, M, n, t)

# --- group 7: download windows ---
for n, t in [
        (1, "keine Sprache"),
        (2, "Die Displaytext-Datei der ersten Sprache fehlt oder ist leer!"),
        (3, "Die Displaytext-Datei der zweiten Sprache fehlt oder ist leer!"),
        (4, "Die Datei endet vor dem letzten Block! Die Übertragung wird abgebrochen."),
        (5, "Sprache"),
        (6, "wartet auf Bestätigung"),
        (7, "Block"),
        (8, "übertragen"),
        (9, "Übertragung abgebrochen!"),
        (10, "Übertragung beendet."),
        (11, "eine Sprache wählen"),
        (12, "alle Sprachen"),
        (13, "Die Steuerung meldet eine Softwareversion, mit der kein Update möglich ist."),
        (14, "Die Datei passt nicht zu dieser Maschine!"),
        (15, "Die Datei passt nicht zu diesem Modul!"),
        (16, "Die Maschine wird jetzt umgeschaltet.@Bitte bestätigen."),
        (17, "Bitte warten, die Maschine startet neu ..."),
        (18, "Update beendet. Das Programm wird jetzt beendet.@Bitte Maschine aus- und wieder einschalten."),
        (19, "Bitte die Art des Servicemoduls auswählen."),
        (20, "Datei wählen und Start drücken."),
        (21, "Bitte warten ..."),
        (22, "Die Datei ist zu klein oder leer und kann nicht geladen werden!"),
        (23, "Bitte warten, die Verbindung wird hergestellt ..."),
        (24, "Die Datei endet vor dem letzten Block! Die Übertragung wird abgebrochen."),
        (25, "Download:"),
        (26, "Anderer Maschinentyp: das EEPROM wird mit Standardwerten geladen."),
        (27, "Die Maschine wird in den Update-Modus geschaltet, bitte warten ..."),
        (28, "Achtung: das EEPROM wurde mit Standardwerten geladen! Parameter prüfen."),
        (29, "Übertragung der Kopf-CPU-Software beginnt."),
        (30, "Cleanmodul 1 erkannt."),
        (31, "Cleanmodul 2 erkannt."),
        (32, "Übertragung der Servicemodul-Software beginnt."),
        (33, "Warten auf den Bootloader ..."),
        (34, "Der Bootloader antwortet nicht, neuer Versuch."),
        (35, "Übertragung der Anwendung beginnt."),
        (36, "Anwendung übertragen, Abschluss läuft ..."),
        (37, "Wiederholte Blöcke:"),
        (38, "Wartezeit nach dem ersten Block beendet."),
        (39, "Übertragung des Bootloaders beginnt."),
        (40, "Übertragung der Anwendung beginnt."),
        (41, "Bootloader übertragen."),
        (42, "Modul wird in den Update-Modus geschaltet ..."),
        (43, "Modul startet neu ..."),
        (44, "Übertragung der Fahrmodul-Software beginnt."),
        (45, "Die Datei passt nicht zur Version von Cleanmodul 1!"),
        (46, "Die Datei passt nicht zur Version von Cleanmodul 2!"),
        (47, "Bootloader wird beendet ..."),
        (48, "Übertragung wird fortgesetzt."),
        (49, "Übertragung der Lader-Software beginnt."),
        (50, "Übertragung vollständig."),
        (51, "Das Update des Laders ist fehlgeschlagen!")]:
    r(7, M, n, t)
# captions of the download windows
for n, t in [(1, "Displaytexte laden"), (2, "Maschinentyp"), (3, "Sprache 1"), (4, "Sprache 2"),
             (5, "Sprachauswahl wiederherstellen"), (6, "turbo"), (10, "Firmware-Update"),
             (11, "Quittieren"), (20, "Leistungsmodul"), (21, "Bedienteil"), (22, "Text"), (23, "Grafik"),
             (24, "Uni-Text"), (25, "Sprach-Texte"), (26, "Bilder"), (27, "Sprachgruppe A"), (28, "Sprachgruppe B"),
             (29, "alle Sprachen"), (100, "Start"), (101, "Fertig"), (102, "Abbruch")]:
    r(7, F, n, t)

# --- group 9: supervisor password ---
for n, t in [(13, "Falsches Passwort! Bitte erneut eingeben."), (14, "Das neue Passwort wurde gespeichert.")]:
    r(9, M, n, t)
# battery table of the add-on kit windows
r(9, M, 3, "Die Datei fehlt, ist leer oder fehlerhaft!")
r(9, M, 4, "Die Batterietabelle konnte nicht gelesen werden.@Der Batterietyp kann nicht eingestellt werden.")
# display-text editors: grid headers, the language Slovenian of the Mervo
# group B and the saved message
for n, t in [(1, "Text Nr."), (2, "Zeile")]:
    r(9, M, n, t)
r(2, M, 38, "Slowenisch")
r(10, M, 16, "Die Datei wurde gespeichert.")
r(9, M, 15, "Kein Supervisor-Passwort eingerichtet.@Initialpasswort in installation.ini eintragen (siehe README).")

# --- group 10: file dialog ---
for n, t in [(1, "Datei öffnen"), (2, "Datei speichern"), (3, "Name"), (4, "Typ"), (5, "Datum und Uhrzeit"),
             (6, "Öffnen"), (7, "Speichern"), (8, "Öffnen"), (10, "Das Verzeichnis existiert bereits!"),
             (11, "Fehler beim Anlegen des Verzeichnisses ("), (12, "Das Verzeichnis ist nicht leer!"),
             (13, "Fehler beim Löschen des Verzeichnisses ("),
             (15, "Die Datei existiert bereits. Überschreiben?"),
             (18, "Der Name \u201estandard\u201c ist reserviert."),
             (19, "Die Datei konnte nicht geschrieben werden:"), (20, "Die Datei konnte nicht gelöscht werden:")]:
    r(10, M, n, t)
for n, t in [(1, "Neues Verzeichnis"), (2, "Dateiname"), (3, "Dateityp"), (101, "Abbruch"),
             (102, "Verzeichnis anlegen"), (103, "Verzeichnis löschen"), (104, "Datei löschen")]:
    r(10, F, n, t)

# --- group 12: error-archive windows (the error texts, records 100 and up, are installation data) ---
for n, t in [(1, "Lese Fehlerarchiv"), (2, "Fehlerarchiv gelesen"), (3, "..."),
             (4, "Soll das Fehlerarchiv gelöscht werden?"), (5, "Fehlerarchiv wird gelöscht ..."),
             (6, "Fehlerarchiv gelöscht"), (7, "Fehlerarchiv ungültig"), (8, "Text")]:
    r(12, M, n, t)
for n, t in [(1, "Fehlerarchiv"), (2, "Aktualisieren"), (3, "Löschen"),
             (10, "Nr."), (11, "Code"), (12, "Fehler-Nr."), (13, "Betriebszeit"), (14, "Fehlertext"),
             (15, "Modul"), (16, "Sekunden / Temperatur")]:
    r(12, F, n, t)

# --- group 13: maintenance counter and Mervo standard values ---
for n, t in [(6, "Wartungszähler zurücksetzen?"), (7, "Wartungszähler wird zurückgesetzt ..."),
             (8, "Der Wartungszähler wurde zurückgesetzt."), (11, "Standardwerte werden geladen ..."),
             (12, "Die Standardwerte wurden geladen.")]:
    r(13, M, n, t)
# operating-hours counter archive, restore and unit counters
for n, t in [(1, "Betriebsstundenzähler werden gelesen ..."), (2, "Kopf-CPU:"), (4, "Cleanmodul Back-Up:"),
             (5, "Die Betriebsstundenzähler wurden archiviert."),
             (9, "Betriebsstundenzähler wird geschrieben ..."), (10, "Betriebsstundenzähler geschrieben")]:
    r(13, M, n, t)
for n, t in [(1, "Betriebsstundenzähler"), (2, "Betriebsstundenzähler bearbeiten"), (3, "manuelle Vorgabe:"),
             (4, "Übernahme aus Kopf-CPU Archiv:"), (5, "Übernahme Cleanmodul Back-Up:"),
             (10, "Betriebsstunden der Antriebe"), (11, "Fahrmotor:"), (12, "Bürste:"), (13, "Turbine:"),
             (14, "Wasserpumpe:"), (15, "Fahrantrieb:"), (100, "Restaurieren"), (101, "Abbruch")]:
    r(13, F, n, t)
# material- and serial-number entry
for n, t in [(13, "Nummern werden geschrieben ..."), (14, "Nummern wurden geschrieben."),
             (15, "Fehler beim Schreiben der Nummern!")]:
    r(13, M, n, t)
for n, t in [(1, "Material-Seriennummer"), (10, "Eingabe der Material-/Seriennummer"), (11, "Materialnummer:"),
             (12, "Seriennummer:"), (100, "übernehmen"), (101, "Abbruch")]:
    r(17, F, n, t)

# --- group 14: message window buttons ---
for n, t in [(1, "ok"), (2, "ja"), (3, "nein")]:
    r(14, F, n, t)
# ok-messages of the compact controller's write outside parameter mode
for n, t in [(1, "Parameter geschrieben.@Maschine aus- und wieder einschalten, damit sie wirksam werden."),
             (2, "Parameter werden geschrieben.@Maschine nicht bewegen, nicht ausschalten; dann ok drücken.")]:
    r(14, M, n, t)
# boot-loader messages of the service-module update, the end of a ZELK download
for n, t in [(3, "Im Servicemodul ist kein Bootloader vorhanden!@Das Update wird nicht ausgeführt."),
             (4, "Das Servicemodul wird jetzt mit Bootloader geladen.@Bitte nicht ausschalten."),
             (6, "Update beendet.@Bitte Maschine aus- und wieder einschalten.")]:
    r(14, M, n, t)

# --- group 16: factory-parameter windows; status and log lines are composed as
# "<16.1|16.2> <16.3> <module> <result>" and "<module> <16.3> <result>" ---
for n, t in [(1, "Werkseinstellungen"), (2, "Archivierte Parameter"), (3, "-"), (4, "werden geladen ..."),
             (5, "Parameter werden gelesen und archiviert ..."), (6, "geladen"), (7, "nicht geladen!"),
             (8, "archiviert"), (9, "nicht archiviert!"),
             (10, "Die Werkseinstellungen wurden geladen."),
             (11, "Die Werkseinstellungen wurden nicht vollständig geladen!"),
             (13, "Die archivierten Parameter wurden geladen."),
             (14, "Die archivierten Parameter wurden nicht vollständig geladen!"),
             (16, "Die Maschinenparameter wurden archiviert."),
             (17, "Die Maschinenparameter wurden nicht vollständig archiviert!"),
             (18, "Archivieren abgebrochen")]:
    r(16, M, n, t)
for n, t in [(1, "Werksparameter"), (10, "Werkseinstellungen laden"), (11, "archivierte Maschinenparameter laden"),
             (12, "Maschinenparameter archivieren")]:
    r(16, F, n, t)

# --- group 11: test windows of the Mervo and STM32 compact controllers ---
# Captions and headings, switch buttons and states, the switch rows and lift
# motors; the names of the measured values belong to the firmware's documents.
for n, t in [(1, "Maschinen Aggregatetest"), (10, "Maschinenfunktionen"), (20, "Messwerte"),
             (21, "Messwerte"), (22, "Status"), (102, "Abbruch"),
             (50, "aus"), (51, "ein"), (52, "auf"), (53, "zu"), (54, "Start"), (55, "Stop"),
             (56, "heben"), (57, "senken"), (60, "oben"), (61, "unten"), (62, "aus"), (63, "ein"),
             (500, "alle Antriebe"),
             (770, "Motor Bürste/Walze"), (771, "Saugturbine"), (772, "Wasserpumpe"), (773, "Kugelhahn"),
             (774, "Dosierpumpenzyklus"), (775, "Nimbel-Adjust"), (776, "Rundumleuchte"), (777, "LED-Test"),
             (778, "Schaltfunktion 24/25"), (779, "Schaltfunktion 26/27"), (780, "Bürstenkopf"), (781, "Saugbalken"),
             (2070, "Motor Bürste/Walze"), (2071, "Saugturbine"), (2072, "Wasserpumpe"), (2073, "Kugelhahn")]:
    r(11, F, n, t)

# --- group 11: STM32 head test windows of the Q336T line, the Q31TU and the Q355T ---
# The switch rows and lift motors by what they do, the lift motors' position
# rows and currents; the other measured values belong to the firmware's documents.
for n, t in [(1360, "Motor Bürste/Walze"), (1361, "Saugturbine"), (1362, "Wasserpumpe"), (1363, "Kugelhahn"),
             (1364, "Dosierpumpenzyklus"), (1365, "Nimbel-Adjust"), (1366, "Rundumleuchte"), (1367, "LED-Test"),
             (1368, "Ladegerät"), (1369, "Kalibrierung Gaspedal"), (1370, "Kalibrierung Lenkpotentiometer"),
             (1371, "Bürstenkopf"), (1372, "Saugbalken"), (1373, "Hubmodul 2"),
             (1305, "Position Bürstenkopf"), (1306, "Position Saugbalken"), (1307, "Position Hubmodul 2"),
             (1220, "Strom Hubmotor Bürstenkopf"), (1221, "A"), (1222, "Strom Hubmotor Saugbalken"), (1223, "A"),
             (1224, "Strom Hubmotor Hubmodul 2"), (1225, "A"),
             (1380, "Motor Bürste/Walze"), (1381, "Saugturbine"), (1382, "Wasserpumpe"), (1383, "Kugelhahn"),
             (1384, "Dosierpumpenzyklus"), (1385, "Nimbel-Adjust"), (1386, "Rundumleuchte"), (1387, "Kalibrierung Gaspedal"),
             (1388, "Bürstenkopf"), (1389, "Saugbalken"),
             (1324, "Position Bürstenkopf"), (1325, "Position Saugbalken"),
             (550, "Motor Bürste/Walze"), (551, "Saugturbine"), (552, "Wasserpumpe"), (553, "Kugelhahn"),
             (554, "Dosierpumpenzyklus"), (585, "Zusatzmodul"),
             (600, "Bürstenkopf"), (603, "Saugbalken"), (609, "Hubmodul 2"),
             (1808, "Position Bürstenkopf"), (1809, "Position Saugbalken"), (1810, "Position Hubmodul 2"),
             (1680, "Strom Hubmotor Bürstenkopf"), (1681, "A"), (1682, "Strom Hubmotor Saugbalken"), (1683, "A"),
             (1688, "Strom Hubmotor Hubmodul 2"), (1689, "A")]:
    r(11, F, n, t)

# --- group 11: STM32 head test window of the TX line (SubFamily 3; SubFamily 2 raised by 400) ---
for shift in (0, 400):
    for n, t in [(1160, "Motor Bürste/Walze"), (1162, "Saugturbine"), (1163, "Wasserpumpe"), (1164, "Kugelhahn"),
                 (1165, "Dosierpumpenzyklus"), (1166, "Nimbel-Adjust"), (1167, "Rundumleuchte"), (1168, "LED-Test"),
                 (1172, "Bürstenkopf"), (1173, "Saugbalken"), (1174, "Hubmotor 2"), (1175, "Hubmotor 3"),
                 (1177, "Hubmotor 4"), (1178, "Hubmotor 5")]:
        r(11, F, n + shift, t)
# --- group 11: test window of the hybrid controller, Q29 (870..) and TX29 (970..) ---
# The switch rows; the names of its measured values and states belong to the
# firmware's documents.
for base, names in [(870, ["Motor Bürste/Walze", "Saugturbine", "Wasserpumpe", "Kugelhahn", "Dosierpumpenzyklus"]),
                    (970, ["Motor Bürste/Walze", "Saugturbine", "Wasserpumpe", "Kugelhahn", "Dosierpumpenzyklus",
                           "Nimbel-Adjust"])]:
    for i, t in enumerate(names):
        r(11, F, base + i, t)

# --- group 11: names and units of the measured values and status rows, headings ---
# A value whose quantity is known gets a short name and the unit its scaling
# gives (the classic numbers as the measured-value evaluation names them, the
# Mervo offsets as it names the serial addresses). A value or status row the
# firmware alone defines is named by the address the window reads it at, so a
# technician can tell the rows apart; its unit is left open.
g11 = {}
def names(pairs):
    for n, t in pairs:
        g11[n] = t
def values(rows):
    for n, name, unit in rows:
        g11[n], g11[n + 1] = name, unit
# State words of the status rows. A machine's mode (the classic "Betriebsart",
# the hybrid status bits 3-4, the STM32 head CPU's mode byte): 64, 65 and 66,
# and 69 for the combination no machine reports but a fault (also a lift
# motor's or a broom's fourth state); the operating states of the mode-word
# controllers and of the TX head CPU: 70 to 74 for states 0 to 4, 75 and 76
# for 254 and 255, 77 for state 6 (state 5 is the fixed "Config").
names([(64, "Reinigen"), (65, "Transport"), (66, "Bereit"), (69, "Störung"),
       (70, "Init"), (71, "Bereit"), (72, "Reinigen"), (73, "Transport"), (74, "Testbetrieb"),
       (75, "Fehler"), (76, "ungültig"), (77, "Service")])
names([(67, "senken"), (68, "heben"), (200, "Wahl"), (201, "Messwert"), (202, "Aktuell"), (203, "Min"), (204, "Max"),
       (205, "Mittel"), (206, "Einheit"), (210, "Wahl"), (211, "Status"), (212, "Zustand")])
# classic head CPU: scrubber-drier (300.., 368..) and sweeper (360..)
values([(300, "Batteriespannung", "V"), (302, "Strom Fahrmotor", "A"), (304, "Strom Bürste", "A"),
        (306, "Strom Turbine", "A"), (308, "Strom HM Bürstenkopf", "A"), (310, "Strom HM Saugbalken", "A"),
        (312, "Strom HM Kehrkopf VKW", "A"), (314, "Strom HM Kehrkopf VKW", "A"), (316, "Strom Bürste VKW", "A"),
        (318, "Strom Seitenbesen VKW", "A"), (320, "Strom Seitenbesen VKW", "A"), (322, "Strom Sauggebläse VKW", "A"),
        (324, "Temperatur Fahrmodul", "°C"), (326, "Temperatur Cleanmodul 1", "°C"),
        (328, "Temperatur Hubmodul 1", "°C"), (330, "Temperatur Zubehörmodul", "°C"),
        (332, "Temperatur Cleanmodul 2", "°C"), (334, "Temperatur Hubmodul 2", "°C"), (336, "Gaspoti-Spannung", "V"),
        (338, "Strom Lüfter", "A"), (340, "Strom Walze 1", "A"), (342, "Strom Walze 2", "A"),
        (360, "Strom Hauptkehrwalze", "A"), (362, "Strom Turbine", "A"), (364, "Strom Seitenbesen rechts", "A"),
        (366, "Strom Seitenbesen links", "A"), (368, "Batterie-Ladezustand", "%"),
        (370, "Betriebsminuten Fahrmotor", "min"), (372, "Betriebsminuten Bremse", "min"), (374, "Lastspannung", "V"),
        (376, "Busspannung", "V"), (378, "Motorspannung", "Vrms"), (380, "Boostspannung", "Vrms"),
        (382, "Feldfrequenz", "Hz"), (384, "Encoderfrequenz", "Hz"), (386, "Schlupffrequenz", "Hz"),
        (388, "Bremsstrom", "A"), (390, "Temperatur Motor", "°C"), (392, "Geschwindigkeit", "km/h"),
        (394, "Strom Fahrmotor", "A")])
# status rows: the bits of the digital-value groups 170 (Digitalwerte-1) and 171 (Digitalwerte-2)
names([(400, "Digitalwerte-1 Bits 0-3"), (401, "Betriebsart"), (402, "Digitalwerte-1 Bit 4"),
       (403, "Digitalwerte-2 Bit 0"), (404, "Digitalwerte-2 Bit 1"), (405, "Digitalwerte-2 Bit 3"),
       (406, "Digitalwerte-2 Bit 4"), (407, "Digitalwerte-2 Bit 2"), (408, "Digitalwerte-2 Bit 5"),
       (410, "Digitalwerte-2 Bit 7"), (411, "Position HM Bürstenkopf"), (412, "Position HM Saugbalken"),
       (413, "Position Hubmodul 2"), (414, "Position Hubmodul 2"), (415, "Fahrgeber-Enable-Schalter"),
       (430, "Digitalwerte-2 Bit 1"), (431, "Digitalwerte-2 Bit 0"), (432, "Digitalwerte-2 Bit 8"),
       (433, "Digitalwerte-2 Bit 3"), (434, "Digitalwerte-2 Bit 2"), (435, "Digitalwerte-2 Bits 4-5"), (436, "Lüfter"),
       (437, "Digitalwerte-1 Bit 11"), (438, "Digitalwerte-1 Bit 10"), (439, "Digitalwerte-1 Bit 12"),
       (440, "Digitalwerte-1 Bit 13"), (441, "Betriebsart"), (442, "Digitalwerte-1 Bits 0-3"),
       (443, "Digitalwerte-1 Bit 4")])
# classic switch rows (556 to 564 are the attachment's (VKW) units, also on the
# Q355T), the sweeper's rows by the rows they select or by their commands
names([(501, "Kalibrierung Gaspoti"), (510, "alle Antriebe"), (556, "Kehrwalze VKW"), (557, "Seitenbesen VKW"),
       (558, "Seitenbesen VKW"), (559, "Sauggebläse VKW"), (560, "Filterreinigung VKW"), (561, "Bürstenkalibrierung"),
       (562, "Lüfter"), (563, "Magnetbremse"), (564, "LED-Test"), (570, "Hauptkehrwalze"), (571, "Saugturbine"),
       (572, "Seitenbesen rechts"), (573, "Seitenbesen links"), (574, "Schaltfunktion 109/110"),
       (584, "Schaltfunktion 131/132")])
names([(575 + i, "Schaltfunktion %d/%d" % (111 + 2 * i, 112 + 2 * i)) for i in range(9)])
names([(601, "Endschalter"), (602, "Block"), (604, "Endschalter"), (605, "Block"), (606, "Hubmodul 2"),
       (607, "Endschalter"), (608, "Block"), (610, "Endschalter"), (611, "Block")])
# hybrid Q29 (800..) and TX29 (900..)
for base in (800, 900):
    names([(base + 2 * i, "Messwert %d" % (i + 1)) for i in range(9)])
names([(840, "Zustandsnummer"), (841, "Status Bits 3-4"), (842, "Modusobjekt Bit 0"), (843, "Status Bit 5"),
       (844, "Status Bit 7"), (845, "Status Bit 12"), (846, "Status Bit 11"), (847, "Status Bit 10"),
       (940, "Zustandsnummer"), (941, "Status Bits 3-4"), (942, "Modusobjekt Bit 0"), (943, "Status Bit 5"),
       (944, "Status Bit 11")])
# Mervo: offsets from the value base
values([(700, "Batteriespannung", "V"), (702, "Fahrmotorstrom", "A"), (704, "Strom Kehrwalze", "A"),
        (706, "Strom Saugturbine", "A"), (708, "Fahrgeberpoti", "%"), (710, "Geschwindigkeit", "0,1 km/h"),
        (718, "T0", "°C"), (720, "T1", "°C"), (722, "T2", "°C"), (724, "T3", "°C")])
names([(712, "Messwert +14"), (714, "Messwert +15"), (751, "Position Bürstenkopf"), (752, "Position Saugbalken"),
       (757, "Betriebszustand"), (758, "Statuswert +25"), (759, "Statuswert +26"), (760, "Statuswert +27")])
# STM32 compact: absolute addresses
names([(2000 + 2 * k, "Messwert %d" % a)
       for k, a in enumerate([256, 258, 259, 261, 262, 264, 265, 267, 269, 271, 273, 275, 277, 279, 281, 282, 283])])
names([(2050 + k, "Statuswert %d" % (300 + k)) for k in range(4)])
# STM32 head CPU, module:address; the TX line's SubFamily 2 numbers are 400 higher
tx = {1000: "3:100", 1002: "3:102", 1004: "3:104", 1006: "3:106", 1008: "3:108", 1010: "3:112", 1012: "3:115",
      1014: "3:116", 1016: "3:118", 1018: "3:120", 1020: "5:100", 1022: "5:102", 1024: "5:103", 1026: "5:105",
      1028: "5:106", 1032: "5:110", 1034: "5:112", 1036: "5:114", 1038: "5:116", 1040: "5:118", 1042: "5:122",
      1044: "5:124", 1046: "5:126", 1048: "5:128", 1050: "5:130", 1052: "5:134", 1054: "5:135", 1056: "5:136",
      1058: "5:137", 1062: "4:100", 1064: "4:102", 1066: "4:104", 1068: "4:106", 1070: "1:1000 Byte 20"}
tx_status = {1100: 0, 1101: 1, 1102: 11, 1103: 8, 1104: 4, 1105: 7, 1106: 5, 1107: 6, 1108: 2, 1109: 9, 1110: 10,
             1111: 3, 1112: 12}
tx_frames = {1169: "14/13", 1170: "16/15", 1171: "18/17", 1179: "23/24", 1180: "29/30"}
for shift in (0, 400):
    names([(n + shift, "Messwert " + a) for n, a in tx.items()])
    names([(n + shift, "Status Byte %d" % b) for n, b in tx_status.items()])
    names([(n + shift, "Schaltfunktion " + c) for n, c in tx_frames.items()])
names([(n, "Messwert " + a) for n, a in {1250: "3:108", 1252: "3:122", 1254: "3:100", 1258: "4:114", 1260: "4:110",
                                         1262: "4:102", 1264: "5:122", 1266: "5:126"}.items()])
names([(1320 + b, "Status Byte %d" % b) for b in range(4)])
names([(n, "Messwert " + a) for n, a in {1200: "3:108/3:54", 1202: "3:130/3:60", 1204: "3:116/3:50", 1206: "3:118",
                                         1208: "5:70", 1210: "5:50", 1212: "5:51", 1214: "5:52", 1216: "7:52",
                                         1218: "8:52", 1226: "5:56", 1228: "3:129", 1232: "3:128/3:62",
                                         1234: "5:58", 1236: "7:53", 1238: "8:53", 1240: "5:104"}.items()])
names([(1300 + b, "Status Byte %d" % b) for b in range(5)])
names([(n, "Messwert " + a) for n, a in {1600: "1:2000", 1602: "3:108", 1604: "3:110", 1606: "3:126", 1608: "3:112",
                                         1610: "3:131", 1616: "3:118", 1620: "3:120", 1622: "3:122", 1624: "3:128",
                                         1630: "3:106", 1632: "3:197", 1634: "3:105", 1638: "5:70", 1640: "5:50",
                                         1642: "5:51", 1644: "5:52", 1646: "5:53", 1648: "5:100", 1650: "5:101",
                                         1654: "5:103", 1656: "5:56", 1658: "5:66", 1660: "5:58", 1662: "6:51",
                                         1664: "7:52", 1666: "6:52", 1668: "6:53", 1676: "6:103", 1678: "6:58",
                                         1684: "7:53", 1686: "8:52", 1690: "8:53", 1692: "10:55"}.items()])
names([(1800 + b, "Status Byte %d" % b) for b in range(8)])
# A value named by its address has no known unit: its unit record is shipped
# empty, so that the unit another test window left in the shared table is not
# shown under it.
for n in [n for n, t in g11.items() if t.startswith("Messwert ") and n + 1 not in g11]:
    g11[n + 1] = ""
for n in sorted(g11):
    r(11, F, n, g11[n])

# --- group 15: add-on kit windows, family selector of the main window ---
r(15, M, 4, "Diese Steuerungsfamilie ist nicht auswählbar.@Es wird die Kopf-CPU klassisch gewählt.")
for n, t in [(1, "Maschinenanbausätze"), (2, "Generierung Maschinenanbausätze"), (3, " (Aktivierung/Deaktivierung)"),
             (10, "Anbausatz"), (11, "Aktivierung/Deaktivierung"), (100, "Abbruch"), (101, "Aktivieren")]:
    r(15, F, n, t)
for n, t in [(1, "Anbausätze werden geschrieben ..."), (3, "Anbausätze erfolgreich aktiviert"),
             (5, "Fehler beim Schreiben der Anbausätze!"), (6, "Aktuelle Einstellungen werden gelesen ..."),
             (10, "Fahrantrieb"), (11, "Rundumleuchte"), (12, "Chemiedosierung"), (13, "Low-Noise-Kit"),
             (17, "Low-Noise-Kit"), (20, "Seitenbesen"), (21, "Rundumleuchte"), (22, "Filter"),
             (25, "Fahrantrieb Standard"), (26, "Fahrantrieb verstärkt"), (27, "Fahrantrieb Steigung"),
             (28, "Fahrgeschwindigkeit niedrig"), (29, "Fahrgeschwindigkeit hoch"),
             (30, "Rundumleuchte aktiviert"), (31, "Rundumleuchte deaktiviert"),
             (33, "Chemiedosierung aktiviert"), (34, "Chemiedosierung deaktiviert"),
             (36, "Seitenbesen links"), (37, "Seitenbesen rechts"), (38, "Seitenbesen links und rechts"),
             (39, "kein Seitenbesen"), (40, "Filter Typ 1"), (41, "Filter Typ 2"), (42, "kein Filter"),
             (43, "Low-Noise-Kit aktiviert"), (44, "Low-Noise-Kit deaktiviert"),
             (49, "Fahrantrieb Standard"), (50, "Fahrantrieb verstärkt"),
             (7, "Aktuelle Einstellungen gelesen"), (45, "Batterietyp"), (46, "Batterietyp"),
             (47, "Fahrantrieb Variante 1"), (48, "Fahrantrieb Variante 2"),
             (123, "Rundumleuchte"), (130, "Rundumleuchte deaktiviert"), (131, "Rundumleuchte aktiviert"),
             (132, "Bürste"), (133, "Bürste Standard"), (134, "Bürste weich"), (135, "Bürste hart"),
             (140, "Batterieanzeige"), (141, "Batterieanzeige Modus 1"), (142, "Batterieanzeige Modus 2"),
             (143, "Wert %1 passt nicht in die Steuerung (0 bis %2).")]:
    r(15, M, n, t)
# the add-on kit windows of the STM32 head CPU
for n, t in [(100, "Seitenbesen"), (101, "KSB-Kit"), (102, "Rundumleuchte"),
             (105, "Seitenbesen deaktiviert"), (106, "Seitenbesen aktiviert"),
             (108, "KSB-Kit deaktiviert"), (109, "KSB-Kit aktiviert"),
             (110, "Rundumleuchte deaktiviert"), (111, "Rundumleuchte Variante 1"),
             (112, "Rundumleuchte Variante 2"), (113, "Rundumleuchte Variante 3"),
             (120, "Batterietyp"), (121, "Seitenbesen"), (122, "Chemiedosierung"),
             (125, "Seitenbesen deaktiviert"), (126, "Seitenbesen aktiviert"),
             (128, "Chemiedosierung deaktiviert"), (129, "Chemiedosierung aktiviert")]:
    r(15, M, n, t)

# --- battery kinds ---
for n, t in enumerate(["Nass", "Gel", "AGM", "Lithium", "Blei-Vlies", "Sonstige"]):
    r(15, B, n, t)

out = bytearray()
# A later record would silently win over an earlier one; battery kinds ignore the group.
keys = [(0 if k.upper() == 'B' else g, k.upper(), n) for g, k, n, t in recs]
dupes = {key for key in keys if keys.count(key) > 1}
assert not dupes, "records defined twice: %s" % sorted(dupes)
for g, k, n, t in recs:
    assert 1 <= g <= 20 and len(t) <= 100, (g, n, t)
    assert '"' not in t
    out += ('%d;"%s";%d;"%s"\r\n' % (g, k, n, t)).encode('cp1252')
open(sys.argv[1], 'wb').write(out)
print(len(recs), "records")
