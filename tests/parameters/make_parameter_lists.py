#!/usr/bin/env python3
"""Writes the stand-in parameter lists of the shipped install tree.

One list per editor and machine with the record counts the readers need, in
Windows-1252 with CR LF line ends. The contents are invented, not factory
data; the lists also serve as fixtures of the converter libraries' tests.
Each list is laid out for the editors that read it:

- a two-byte parameter takes its row and the next, which stays empty; no
  parameter lies on the block's checksum byte or runs past the block;
- where an editor writes built-in defaults into a missing standard file, each
  default lies within the limits of its row (as the editor reads the bytes);
- a quantity that comes back in a list names its unit ("Bürstendruck 2");
- in the "_CAN" lists every parameter has a CANopen object of its own, but
  for the operating-hours counters, whose four bytes the converter assembles.

    tests/parameters/make_parameter_lists.py install-tree/language/deutsch/Parameterlisten
"""
import os
import sys

# name (at most 17 characters, so that a unit number fits the classic
# editor's 20), description, factor, unit, type, minimum, maximum
QUANTITIES = [
    ("Geschw. vorwärts", "Höchste Fahrgeschwindigkeit vorwärts", "0,1", "km/h", 1, 0, 200),
    ("Geschw. rückwärts", "Höchste Fahrgeschwindigkeit rückwärts", "0,1", "km/h", 1, 0, 150),
    ("Beschleunigung", "Rampe beim Anfahren", "0,1", "s", 1, 1, 250),
    ("Verzögerung", "Rampe beim Bremsen", "0,1", "s", 1, 1, 250),
    ("Bürstendruck", "Anpressdruck der Bürsten", "1", "%", 1, 0, 100),
    ("Wassermenge", "Frischwassermenge pro Minute", "0,1", "l/min", 1, 0, 200),
    ("Saugnachlauf", "Nachlaufzeit der Saugturbine", "1", "s", 1, 0, 240),
    ("Strombegrenzung", "Grenze des Motorstroms", "1", "A", 3, 10, 400),
    ("Sitzverzögerung", "Verzögerung des Sitzkontakts", "0,1", "s", 1, 0, 50),
    ("Batterietyp", "Art der Batterie", "1", "", 1, 0, 5),
    ("Hubzeit", "Zeit für Heben und Senken", "0,1", "s", 1, 5, 200),
    ("Unterspannung", "Abschaltschwelle der Batterie", "0,1", "V", 3, 180, 260),
    ("Dosierung", "Anteil des Reinigungsmittels", "0,1", "%", 1, 0, 100),
    ("Lenkwinkel", "Korrektur des Lenkwinkels", "1", "°", 2, 0, 90),
    ("Motorstrom", "Nennstrom des Motors", "1", "A", 1, 0, 250),
    ("Service-Intervall", "Stunden bis zur nächsten Wartung", "1", "h", 3, 0, 2000),
    ("Abschalttemp.", "Abschalttemperatur der Endstufe", "1", "°C", 1, 0, 250),
    ("Option", "Zusatzfunktion ein (1) oder aus (0)", "1", "", 1, 0, 1),
]
# Taken where a default fits no quantity above.
RESERVE = ("Reserve", "Reservierte Speicherzelle", "1", "", 1, 0, 255)

EMPTY = ["", "0", "", "", "0", "0", "0", "", "0", "0", "0"]  # fields 2 to 12 of a row without parameter

# CANopen objects of the parameters by their width (types 1, 2: one byte;
# 3, 4: two; 5, 6: four) and of the operating-hours counters.
CAN_OBJECT_BY_TYPE = {0: 0x3000, 1: 0x3000, 2: 0x3000, 3: 0x3001, 4: 0x3001, 5: 0x3002, 6: 0x3002}
COUNTER_OBJECT = 0x4002

# The built-in defaults of the module and compact editors (cells 0 to 31;
# None: the editor keeps the image's cell).
X = None
CPU03 = [0, 0, 0, 30, 180, 210, 155, 40, 1, 15, 40, 30, 50, 0, 0, 7, 0, 0, 0, 0, 0, 100, 18, X, X, X, X, X, X, X, 4, 4]
CPU1 = [0, 0, 0, 30, 180, 210, 155, 40, 1, 15, 40, 30, 50, 0, 0, 7, 0, 0, 0, 0, 0, 100, 12, X, X, X, X, X, X, X, 4, 4]
CPU2 = [0, 2, 5, 0, 30, 180, 210, 155, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 12, X, X, X, X, X, X, 28, 0]
ATRAC = [0] * 25 + [36] + [0] * 6
FAHR = [100, 130, 168, 98, 50, 12, 125, 125, 70, 180, 0, 40, 45, 0, 0, 80,
        94, 0, 199, 3, 94, 0, 0, 1, 1, 255, 255, 255, 255, 255, 255, 255]
CL1 = [0, 0, 30, 0, 55, 1, 1, 1, 0, 0, 0, 30, 100, 100, 60, 1, 10, 100, 10, 40, 40, 4] + [0] * 10
CL2 = [0, 0, 30, 0, 50, 0, 0, 0, 0, 0, 0, 30, 100, 0, 0, 0, 15, 0, 0, 40, 40, 4] + [0] * 10
HUB = [10, 10, 100, 20, 100, 20, 5, 100, 10, 100, 20, 100, 30, 10, 10, 10, 100, 10, 18, 18, 50] + [0] * 11
ZUB = [0, 1, 120, 35, 7] + [0] * 27
LAD = [1, 24, 16, 15, 220, 5, 5] + [0] * 25
ZERO = [0] * 32
KOMPAKT20 = [10, 100, 45, 30, 12, 12, 15, 10, 110, 123, 130, 136, 140, 158, 7, 0, 84, 180, 185, 236, 10, 18,
             216, 18, 72, 12, 27, 170, 10, 9, 0, 0]
KOMPAKT21 = [9, 100, 60, 9, 100, 60, 10, 84, 64, 15, 23, 12, 70, 15, 15, 30, 10, 110, 125, 132, 137, 148, 158, 7,
             0, 128, 182, 230, 10, 216, 18, 72, 12, 90, 176, 5, 9, 10, 13, 80, 60, 100]
# The hybrid-module head CPU of machine type 50: cell i = i / 2, halves to the even neighbour.
HEAD50 = [round(i / 2) for i in range(263)]


def field_text(t):
    assert '"' not in t and ";" not in t
    return '"%s"' % t if t else ""


def width(typ):
    return 2 if typ in (3, 4) else 4 if typ in (5, 6) else 1


def value(typ, cells, signed):
    """The value of a parameter of `typ` over its default cells, as the editor reads it."""
    v = 0
    for k, c in enumerate(cells):
        v |= c << (8 * k)
    bits = 8 * len(cells)
    if signed and typ in (2, 4, 6) and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def signed_minimum(typ, lo, signed):
    if signed and typ == 2 and lo >= 128:
        return lo - 256
    if signed and typ == 4 and lo >= 32768:
        return lo - 65536
    return lo


def as_word(q):
    """A quantity held in a 16-bit word of its own."""
    return q if q[4] in (3, 4) else q[:4] + (4 if q[4] == 2 else 3,) + q[5:]


def lay_out(count, *, block=None, empty=(), bounds=(), columns=(), signed=False, words=False, own_words_from=None,
            one_byte=False, fixed=None):
    """The parameters of rows 0 to count - 1: a quantity each, or None for a
    row without parameter. `block`: the bytes the editor's block holds, no
    parameter runs past it; `empty`: rows that carry no parameter (the
    checksum byte); `bounds`: where a shorter view of the list ends, which no
    parameter may straddle; `columns`: the editors' default columns, each a list of
    cells (None: no default); `signed`: the editor reads char and int signed;
    `words`: each row is a 16-bit word of its own (the hybrid controller),
    whose defaults are 0; `own_words_from`: rows from there are words of their
    own; `fixed`: row -> quantity."""
    block = count if block is None else block
    fixed = fixed or {}
    rows = [None] * count
    taken = set(empty)
    k = 0

    def word_row(r):
        return words or (own_words_from is not None and r >= own_words_from)

    def default_cells(r, w):
        """The default cells of bytes r .. r + w - 1 in each column that gives all of them."""
        if words:
            return [[0, 0]] if columns else []
        out = []
        for col in columns:
            cells = [col[r + i] if r + i < len(col) else None for i in range(w)]
            if all(c is not None for c in cells):
                out.append(cells)
        return out

    def fits(q, r):
        typ = q[4]
        w = 1 if word_row(r) else width(typ)
        if word_row(r) and typ not in (3, 4):
            return False
        if one_byte and w != 1:
            return False
        if r + w > block or any(r + i in taken for i in range(w)) or any(r < b < r + w for b in bounds):
            return False
        lo = signed_minimum(typ, q[5], signed)
        return all(lo <= value(typ, cells, signed) <= q[6] for cells in default_cells(r, 2 if words else w))

    for r in range(count):
        if r in taken or r >= block:
            continue
        if r in fixed:
            choice = fixed[r]
        else:
            pool = [QUANTITIES[(k + i) % len(QUANTITIES)] for i in range(len(QUANTITIES))] + [RESERVE]
            if word_row(r):
                pool = [as_word(q) for q in pool]
            choice = next((q for q in pool if fits(q, r)), None)
            assert choice is not None, (r, default_cells(r, 1))
            k = next((i for i, q in enumerate(QUANTITIES) if q[0] == choice[0]), k) + 1
        assert fits(choice, r), (r, choice)
        rows[r] = choice
        taken.update(range(r, r + (1 if word_row(r) else width(choice[4]))))
    return rows


def records(rows, *, name_max=25, name_max_first32=None):
    """The fields of each row (without the CANopen columns)."""
    seen = {}
    for q in rows:
        if q is not None:
            seen[q[0]] = seen.get(q[0], 0) + 1
    unit = {}
    out = []
    for n, q in enumerate(rows):
        if q is None:
            out.append([str(n)] + EMPTY)
            continue
        name, desc, factor, unit_text, typ, lo, hi = q
        if seen[name] > 1:
            # Reserved cells are only counted; a quantity names its unit.
            unit[name] = unit.get(name, 0) + 1
            name, desc = "%s %d" % (name, unit[name]), desc if q is RESERVE else "%s (Einheit %d)" % (desc, unit[name])
        limit = name_max_first32 if name_max_first32 is not None and n < 32 else name_max
        assert len(name) <= limit, name
        access = 3 if n % 13 == 12 else 1 + (n % 2)
        flags = 1 if n % 3 == 0 else 0
        out.append([str(n), field_text(name), str(typ), field_text(desc), field_text(factor), str(lo), str(hi),
                    str(access), field_text(unit_text), "0", "1" if factor == "1" else "0", str(flags)])
    return out


def counter_rows():
    """The four operating-hours counters of the Mervo controllers at
    addresses 110 to 125 (numbers 94 to 109): seconds, minutes, hours and
    hours x 256, one byte each."""
    out = {}
    for n in range(94, 110):
        counter, part = (n - 94) // 4 + 1, ("Sek.", "Min.", "Std.", "Std.x256")[(n - 94) % 4]
        out[n] = ("Betr.std %d %s" % (counter, part), "Betriebsstundenzähler %d, %s" % (counter, part), "1", "", 1, 0,
                  255)
    return out


def can_columns(fields_list):
    """Appends the CANopen object and sub-index: every record on the object of
    its width with a sub-index of its own; the bytes of the operating-hours
    counters on 0x4002:1 to :4, which the converter assembles."""
    subs = {}
    out = []
    for fields in fields_list:
        n = int(fields[0])
        if fields[1].startswith('"Betr.std '):
            fields = fields + [str(COUNTER_OBJECT), str((n - 94) // 4 + 1)]
        else:
            obj = CAN_OBJECT_BY_TYPE[int(fields[2])]
            subs[obj] = subs.get(obj, 0) + 1
            assert subs[obj] <= 255
            fields = fields + [str(obj), str(subs[obj])]
        out.append(fields)
    return out


def write(root, folder, name, fields_list, extra=()):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    lines = [";".join(f) for f in fields_list] + list(extra)
    with open(os.path.join(root, folder, name + ".txt"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))


HEAD_VARIANT = ("Maschinenvariante", "Einstellung der Maschinenvariante", "1", "", 1, 0, 17)
LIST_VERSION = '999;"Listenversion";1;"Version dieser Parameterliste";"1";0;255;3;"";0;0;0'


def main(root):
    # Classic head CPU: 32 one-byte cells, one setting each; the defaults of its machine type.
    for name, column in (("systemparameter_qv305_355", CPU03), ("systemparameter_vandrel", CPU1),
                         ("systemparameter_tx318_336", CPU2), ("systemparameter_q355t", CPU03)):
        rows = lay_out(32, columns=[column], one_byte=True, fixed={0: HEAD_VARIANT})
        write(root, "Modul_PIC18", name, records(rows, name_max=20))
    write(root, "Modul_PIC18", "betriebsparameter", records(lay_out(1, columns=[ZERO], one_byte=True), name_max=20))

    # Bus modules: the classic editor reads records 0 to 31 (its defaults,
    # names of 20 characters), the STM32-head editor 33 or, in supervisor
    # mode, 264 (the Mervo charger 240); byte 32 is the checksum of the 32-byte block.
    for name, columns in (("fahrmodulparameter", [FAHR]), ("VuzarazFahrmodulParameter", [ATRAC]),
                          ("RivoDIFahrmodulParameter", []), ("cleanmodulparameter", [CL1, CL2]),
                          ("CleanmodulKonventionellParameter", []), ("hubmodulparameter", [HUB]),
                          ("zubehoermodulparameter", [ZUB]), ("lademodulparameter", [LAD]),
                          ("servicemodulparameter", [ZERO]), ("LademodulRUV_Parameter", []),
                          ("LademodulTCE_Parameter", [])):
        write(root, "module", name, records(lay_out(264, empty={32}, bounds={240}, columns=columns), name_max_first32=20))

    # STM32 head CPU: 264 records, the checksum at 263, and the list's own version row 999.
    for name in ("Systemparameter_KopfCpuSTM32_Q355T", "Systemparameter_KopfCpuSTM32_Q336T",
                 "Systemparameter_KopfCpuSTM32_DXR", "Systemparameter_KopfCpuSTM32_Q31TU",
                 "Systemparameter_KopfCpuSTM32_DXR_Bat"):
        write(root, "Modul_STM32", name, records(lay_out(264, empty={263})), extra=[LIST_VERSION])
    # DXR modules: 32-byte blocks with their checksum at 32; 140 records in the supervisor view.
    for name in ("DXR_Parameter_Power", "DXR_Parameter_Power_Diesel", "DXR_Parameter_Power_LPG",
                 "DXR_Parameter_Clean", "DXR_Parameter_Hub", "DXR_Parameter_Fahr", "DXR_Parameter_Clean_Bat",
                 "DXR_Parameter_Hub_Bat"):
        write(root, "Dxr", name, records(lay_out(140, empty={32})))

    # Hybrid-module editor: the head CPU's 263 cells and checksum; the modules'
    # 32 cells and checksum, more rows in the supervisor view (the hybrid
    # module's from row 64 are words of their own).
    write(root, "hybridmodul", "KopfModulMaschine1", records(lay_out(264, empty={263}, columns=[HEAD50])))
    write(root, "hybridmodul", "Hybridmodul", records(lay_out(139, empty={32}, columns=[ZERO], own_words_from=64)))
    write(root, "hybridmodul", "FahrHybridmodul", records(lay_out(120, empty={32}, columns=[FAHR])))
    write(root, "hybridmodul", "CleanHybridmodul", records(lay_out(120, empty={32}, columns=[CL1, CL2])))
    write(root, "hybridmodul", "servicemodulparameter", records(lay_out(32, columns=[ZERO])))

    # Controller editors. Hybrid: 78 words, all 0 by default; the ratio rows
    # (10 to 13, 31, 32) are unsigned words; record 78 lies behind the block.
    ratio = ("Übersetzung", "Verhältnis zum Bezugswert (Wort 30)", "1", "", 3, 0, 65535)
    for name in ("Parameter_Q29T", "Parameter_TX29_17", "Parameter_TX29_17TBpadv"):
        write(root, "Hybrid", name, records(lay_out(79, block=78, columns=[ZERO], words=True,
                                                    fixed={r: ratio for r in (10, 11, 12, 13, 31, 32)})))
    # Compact: 66 or 85 bytes, the checksum behind the 32 or 42 parameters with defaults.
    write(root, "Kompakt", "Parameter_QV1209", records(lay_out(67, block=66, empty={32}, columns=[KOMPAKT20], signed=True)))
    write(root, "Kompakt", "Parameter_QV1412", records(lay_out(86, block=85, empty={42}, columns=[KOMPAKT21], signed=True)))
    # Mervo: 238 bytes with the checksum at 32; the "_CAN" form also the counters.
    for name in ("Parameter_Q12S", "Parameter_Q12N", "Parameter_Q17N", "Parameter_Q21T", "Parameter_Q26N",
                 "Parameter_Q318N"):
        fields = records(lay_out(239, block=238, empty={32}, signed=True, fixed=counter_rows()))
        # Object 0x2100 upwards, 64 sub-indexes each.
        write(root, "Mervo", name, [f + [str(0x2100 + int(f[0]) // 64)] for f in fields])
        write(root, "Mervo", name + "_CAN", can_columns(fields))
    # STM32 compact: 128 bytes, the checksum behind them.
    write(root, "Kompakt_STM32", "Parameter_QV1408", can_columns(records(lay_out(128, signed=True))))


if __name__ == "__main__":
    main(sys.argv[1])
