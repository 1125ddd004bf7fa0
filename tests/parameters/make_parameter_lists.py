#!/usr/bin/env python3
"""Writes the synthetic parameter lists of the shipped install tree.

One list per editor and machine with the record counts the readers need, in
Windows-1252 with CR LF line ends. The contents are invented but plausible;
the lists also serve as fixtures of the converter libraries' tests.

    tests/parameters/make_parameter_lists.py install-tree/language/deutsch/Parameterlisten
"""
import os
import sys

NAMES = [
    ("Fahrgeschw. vorwärts", "Höchste Fahrgeschwindigkeit vorwärts", "0,1", "km/h", 1, 0, 60),
    ("Fahrgeschw. rückwärts", "Höchste Fahrgeschwindigkeit rückwärts", "0,1", "km/h", 1, 0, 40),
    ("Beschleunigung", "Rampe beim Anfahren", "0,1", "s", 1, 1, 50),
    ("Verzögerung", "Rampe beim Bremsen", "0,1", "s", 1, 1, 50),
    ("Bürstendruck", "Anpressdruck der Bürsten", "1", "%", 1, 0, 100),
    ("Wassermenge", "Frischwassermenge pro Minute", "0,1", "l/min", 1, 0, 40),
    ("Saugturbine Nachlauf", "Nachlaufzeit der Saugturbine", "1", "s", 1, 0, 120),
    ("Strombegrenzung", "Grenze des Motorstroms", "1", "A", 3, 10, 400),
    ("Unterspannung", "Abschaltschwelle der Batterie", "0,1", "V", 3, 180, 260),
    ("Batterietyp", "Art der Batterie", "1", "", 1, 0, 5),
    ("Sitzkontakt Verzög.", "Verzögerung des Sitzkontakts", "0,1", "s", 1, 0, 30),
    ("Hubzeit", "Zeit für Heben und Senken", "0,1", "s", 1, 5, 100),
    ("Dosierung", "Anteil des Reinigungsmittels", "0,1", "%", 1, 0, 30),
    ("Lenkwinkel", "Korrektur des Lenkwinkels", "1", "°", 2, 0, 90),
    ("Service-Intervall", "Stunden bis zur nächsten Wartung", "1", "h", 3, 0, 2000),
    ("Temperatur Abschalt.", "Abschalttemperatur der Endstufe", "1", "°C", 1, 60, 110),
]


def field_text(t):
    assert '"' not in t and ";" not in t
    return '"%s"' % t if t else ""


def record(n, row, *, name_max=20, mervo_min=False, can=None, thirteen=None, head_version=False):
    """Row `row` of a list with parameter number `n`."""
    if row % 11 == 10:  # high byte of the two-byte parameter before it
        fields = [str(n), "", "0", "", "", "0", "0", "0", "", "0", "0", "0"]
    else:
        name, desc, factor, unit, typ, lo, hi = NAMES[row % len(NAMES)]
        if row % 11 == 9:
            typ = 3
        name = name[:name_max]
        access = 3 if row % 13 == 12 else 1 + (row % 2)
        flags = 1 if row % 3 == 0 else 0
        if mervo_min:
            lo = min(lo, 255)
        fields = [str(n), field_text(name), str(typ), field_text(desc), field_text(factor), str(lo), str(hi),
                  str(access), field_text(unit), "0", "1" if factor == "1" else "0", str(flags)]
    if head_version and n == 0:
        fields[1:7] = [field_text("Maschinenvariante"), "1", field_text("Einstellung der Maschinenvariante"),
                       field_text("1"), "0", "17"]
    if thirteen is not None:
        fields.append(str(thirteen))
    if can is not None:
        fields.extend(str(v) for v in can)
    return ";".join(fields)


# CANopen objects of the parameters by their width (types 1, 2: one byte;
# 3, 4: two; 5, 6: four) and of the operating-hours counters.
CAN_OBJECT_BY_TYPE = {1: 0x3000, 2: 0x3000, 3: 0x3001, 4: 0x3001, 5: 0x3002, 6: 0x3002}
COUNTER_OBJECT = 0x4002


def can_list(count, *, counters=False, **kw):
    """A "_CAN" list: every record on the object of its width with a
    sub-index of its own; with `counters`, the rows at addresses 110 to 125
    (numbers 94 to 109) are the bytes of the four operating-hours counters,
    one-byte records on 0x4002:1 to :4."""
    subs = {}
    lines = []
    for n in range(count):
        fields = record(n, n, **kw).split(";")
        if counters and 94 <= n <= 109:
            counter, part = (n - 94) // 4 + 1, ("Sek.", "Min.", "Std.", "Std.x256")[(n - 94) % 4]
            fields = [str(n), field_text("Betr.std %d %s" % (counter, part)),
                      "1", field_text("Betriebsstundenzähler %d, %s" % (counter, part)), field_text("1"), "0",
                      "255", "3", field_text(""), "0", "1", "0", str(COUNTER_OBJECT), str(counter)]
        else:
            typ = int(fields[2])
            obj = CAN_OBJECT_BY_TYPE.get(typ, 0x3000)
            subs[obj] = subs.get(obj, 0) + 1
            assert subs[obj] <= 255
            fields.extend([str(obj), str(subs[obj])])
        lines.append(";".join(fields))
    return lines


def write(root, folder, name, lines):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, folder, name + ".txt"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))


def numbered(count, **kw):
    return [record(n, n, **kw) for n in range(count)]


def main(root):
    # Classic head CPU and bus modules: 32 records. The bus-module lists are
    # shared with the STM32-head editor, whose supervisor view reads 264.
    for name in ("systemparameter_qv305_355", "systemparameter_vandrel", "systemparameter_tx318_336",
                 "systemparameter_q355t"):
        write(root, "Modul_PIC18", name, numbered(32, head_version=True))
    write(root, "Modul_PIC18", "betriebsparameter", [record(0, 0)])
    for name in ("fahrmodulparameter", "VuzarazFahrmodulParameter", "RivoDIFahrmodulParameter",
                 "cleanmodulparameter", "CleanmodulKonventionellParameter", "hubmodulparameter",
                 "zubehoermodulparameter", "lademodulparameter", "servicemodulparameter",
                 "LademodulRUV_Parameter", "LademodulTCE_Parameter"):
        write(root, "module", name, numbered(264))

    # STM32 head CPU: 264 records and the list's own version row 999.
    for name in ("Systemparameter_KopfCpuSTM32_Q355T", "Systemparameter_KopfCpuSTM32_Q336T",
                 "Systemparameter_KopfCpuSTM32_DXR", "Systemparameter_KopfCpuSTM32_Q31TU",
                 "Systemparameter_KopfCpuSTM32_DXR_Bat"):
        write(root, "Modul_STM32", name, numbered(264, name_max=25) + [
            '999;"Listenversion";1;"Version dieser Parameterliste";"1";0;255;3;"";0;0;0'])
    # DXR modules: 32 records, 140 in the supervisor view.
    for name in ("DXR_Parameter_Power", "DXR_Parameter_Power_Diesel", "DXR_Parameter_Power_LPG",
                 "DXR_Parameter_Clean", "DXR_Parameter_Hub", "DXR_Parameter_Fahr", "DXR_Parameter_Clean_Bat",
                 "DXR_Parameter_Hub_Bat"):
        write(root, "Dxr", name, numbered(140, name_max=25))

    # Hybrid-module editor.
    write(root, "hybridmodul", "KopfModulMaschine1", numbered(264, name_max=25))
    write(root, "hybridmodul", "Hybridmodul", numbered(139, name_max=25))
    write(root, "hybridmodul", "FahrHybridmodul", numbered(120, name_max=25))
    write(root, "hybridmodul", "CleanHybridmodul", numbered(120, name_max=25))
    write(root, "hybridmodul", "servicemodulparameter", numbered(32, name_max=25))

    # Controller editors.
    for name in ("Parameter_Q29T", "Parameter_TX29_17", "Parameter_TX29_17TBpadv"):
        write(root, "Hybrid", name, numbered(79, name_max=25))
    write(root, "Kompakt", "Parameter_QV1209", numbered(67, name_max=25))
    write(root, "Kompakt", "Parameter_QV1412", numbered(86, name_max=25))
    for name in ("Parameter_Q12S", "Parameter_Q12N", "Parameter_Q17N", "Parameter_Q21T", "Parameter_Q26N",
                 "Parameter_Q318N"):
        # Object 0x2100 upwards, 64 sub-indexes each.
        write(root, "Mervo", name, [record(n, n, name_max=25, mervo_min=True, thirteen=0x2100 + n // 64)
                                    for n in range(239)])
        write(root, "Mervo", name + "_CAN", can_list(239, counters=True, name_max=25, mervo_min=True))
    write(root, "Kompakt_STM32", "Parameter_QV1408", can_list(128, name_max=25))


if __name__ == "__main__":
    main(sys.argv[1])
