// Build tool: writes plain placeholder pictures into the staged install tree
// (head, computer with its mask, online/offline, line, footer, tile pictures,
// machine picture with its mask, language flags). A picture that is already
// there is left alone, so real pictures replace these by simply being copied
// in. Usage: make_placeholder_pictures <install root>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "core/machine_pictures.h"
#include <functional>

namespace {

// Pictures that could not be saved. A failure does not stop the run; the count only decides the
// exit code at the end.
int failures = 0;

// Draws one picture through the callback and saves it below the root. The callback gets a painter
// on a white canvas and the full picture rectangle, and paints only what differs from white.
void write(const QString& root, const QString& rel, QSize size, const std::function<void(QPainter&, QRect)>& draw) {
  const QString path = root + QLatin1Char('/') + rel;
  // Tested before anything is drawn, so a second run adds just the missing files. After a change
  // to the drawing code the old placeholders have to be deleted, or they stay as they are.
  if (QFileInfo::exists(path)) return;
  // Creates missing parent folders too. Its result is not looked at, since a folder that could not
  // be made shows up as a failed save below.
  QDir().mkpath(QFileInfo(path).path());
  QImage img(size, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so it must be filled. The white is also the background of
  // the masks, whose callbacks paint only the black part.
  img.fill(Qt::white);
  QPainter p(&img);
  draw(p, img.rect());
  // Painting has to be finished before the image is saved.
  p.end();
  // The format is given by name, so the spelling of the extension plays no part; one mask below
  // ends in capital JPG.
  if (!img.save(path, "JPG", 90)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++failures;
  }
}

// The common look of the placeholders: a filled box with a black border and bold centred text that
// wraps between words. An empty text leaves just the box.
void card(QPainter& p, QRect r, QColor fill, const QString& text) {
  p.fillRect(r, fill);
  p.setPen(Qt::black);
  // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and height. In
  // a picture 53 wide the right border would fall on column 53, outside the image; taking one off
  // puts it on column 52.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  QFont f = p.font();
  f.setPointSize(10);
  f.setBold(true);
  p.setFont(f);
  p.drawText(r.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text);
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object is made, because Qt picks its platform plugin there.
  // The offscreen platform lets the tool run on a build machine without a display, while text
  // drawing still gets the application object it needs.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Checked after the application object is made, which removes Qt's own options from the argument
  // list. A missing root ends with 2, to tell it from the 1 for failed pictures.
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_placeholder_pictures <install root>\n");
    return 2;
  }
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QColor tileColour(176, 206, 240);
  write(root, QStringLiteral("Grafik/head.jpg"), {1024, 72},
        [](QPainter& p, QRect r) { card(p, r, QColor(30, 70, 150), QStringLiteral("Service")); });
  // Computer and its mask: the mask is black where the computer shows.
  const QRect screen(20, 10, 220, 150), foot(90, 160, 80, 30);
  // The foot starts at row 160, right below the screen's last row 159, so both form one shape.
  // Picture and mask use the same two rectangles; a change to them keeps the pair matching.
  write(root, QStringLiteral("Grafik/computer_260.jpg"), {260, 200}, [&](QPainter& p, QRect) {
    card(p, screen, QColor(200, 200, 200), QString());
    p.fillRect(foot, QColor(150, 150, 150));
  });
  write(root, QStringLiteral("Grafik/computermask_260.jpg"), {260, 200}, [&](QPainter& p, QRect) {
    p.fillRect(screen, Qt::black);
    p.fillRect(foot, Qt::black);
  });
  write(root, QStringLiteral("Grafik/on.jpg"), {53, 53},
        [](QPainter& p, QRect r) { card(p, r, QColor(60, 200, 60), QStringLiteral("on")); });
  write(root, QStringLiteral("Grafik/off.jpg"), {53, 53},
        [](QPainter& p, QRect r) { card(p, r, QColor(220, 60, 60), QStringLiteral("off")); });
  write(root, QStringLiteral("Grafik/linie.jpg"), {180, 3}, [](QPainter& p, QRect r) { p.fillRect(r, Qt::black); });
  write(root, QStringLiteral("Grafik/Copyright.jpg"), {266, 16}, [](QPainter& p, QRect r) {
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Copyright"));
  });
  // File name and caption of each tile. The captions hold umlauts and are therefore read as UTF-8;
  // the file names are plain ASCII.
  const char* tiles[][2] = {{"busmonitor", "Bus"},           {"diagnose", "Diagnose"},
                            {"testermode", "Test"},          {"addons", "Anbausätze"},
                            {"modulparameterauswahl", "Module"}, {"standardparameter", "Werk"},
                            {"displaytexte", "Texte"},       {"download", "Download"}};
  // The margin of 6 on each side leaves a card of 148 by 98 in the picture of 160 by 110, with
  // white around it.
  for (const auto& t : tiles)
    write(root, QStringLiteral("Grafik/Toolbar/%1.jpg").arg(QLatin1String(t[0])), {160, 110},
          [&](QPainter& p, QRect r) { card(p, r.adjusted(6, 6, -6, -6), tileColour, QString::fromUtf8(t[1])); });
  // Shared by the picture and mask below and by the pairs per machine code, all 150 by 110; the
  // body spans columns 10 to 139 and rows 20 to 99.
  const QRect body(10, 20, 130, 80);
  write(root, QStringLiteral("Grafik/Maschinen/qv305_355_150Pixel.jpg"), {150, 110},
        [&](QPainter& p, QRect) { card(p, body, QColor(240, 200, 90), QStringLiteral("Maschine")); });
  write(root, QStringLiteral("Grafik/Maschinen/qv305_355_150PixelMask.jpg"), {150, 110},
        [&](QPainter& p, QRect) { p.fillRect(body, Qt::black); });
  // The machine pictures of the main window's display and slideshow, one pair
  // per machine code, the code written on the machine's body.
  for (int code : svc::machinePictureCodes()) {
    const auto files = svc::machinePictureFiles(code);
    const QString label = QStringLiteral("Maschine %1").arg(code);
    write(root, QStringLiteral("Grafik/Maschinen/") + files->picture, {150, 110},
          [&](QPainter& p, QRect) { card(p, body, QColor(240, 200, 90), label); });
    write(root, QStringLiteral("Grafik/Maschinen/") + files->mask, {150, 110},
          [&](QPainter& p, QRect) { p.fillRect(body, Qt::black); });
  }
  // Machine pictures of the module-editor selection windows, with their masks.
  const QRect machineBody(8, 16, 144, 90);
  // Base name and caption; the loop below adds the endings, so "qv355_40" gives qv355_40.jpg and
  // qv355_40Mask.jpg. The upper and lower case of the names counts on file systems that tell them
  // apart.
  const char* machines[][2] = {{"qv305_355_40", "QV 305/355"},
                               {"vandrel_40", "Q 332 T"},
                               {"tx318_336_40", "TX 318/336"},
                               {"qv355_40", "Q 355 T"},
                               {"hybridmodulmaschine_1_40", "Hybridmodul-Maschine"},
                               {"TX307_305TP_40", "TX 307/305 TP"}, {"TX307_305TD_40", "TX 307/305 TD"},
                               {"TX307_305TBp_40", "TX 307/305 TBp"}, {"TX307_305TBpPack_40", "TX 307/305 Pack"},
                               {"TX307_311TP_40", "TX 307/311 TP"}, {"TX307_311TD_40", "TX 307/311 TD"},
                               {"TX307_311TBp_40", "TX 307/311 TBp"}, {"TX307_311TBpPack_40", "TX 307/311 Pack"},
                               {"TX321_327TP_40", "TX 321/327 TP"}, {"TX321_327TD_40", "TX 321/327 TD"},
                               {"TX321_327TBp_40", "TX 321/327 TBp"}, {"TX321_327TTouch_40", "TX 321/327 Touch"},
                               {"TX307_305TLPG_40", "TX 307/305 LPG"}, {"TX307_311TLPG_40", "TX 307/311 LPG"},
                               {"TX321_327TLPG_40", "TX 321/327 LPG"}, {"Q336T_Vudoro_40", "Q 336 T Vudoro"},
                               {"Q336T_Zerova_40", "Q 336 T Zerova"}, {"Q336T_RMQ_40", "Q 336 T RMQ"},
                               {"Q342T_40", "Q 342 T"}, {"Q31TU_40", "Q 31 TU"}, {"q318n", "Q 318 N"}};
  for (const auto& m : machines) {
    write(root, QStringLiteral("Grafik/Maschinen/%1.jpg").arg(QLatin1String(m[0])), {160, 120},
          [&](QPainter& p, QRect) { card(p, machineBody, QColor(240, 200, 90), QString::fromUtf8(m[1])); });
    // Picture and mask are tested separately: a real picture copied in without its mask is paired
    // with this plain rectangle, which will hardly fit its outline.
    write(root, QStringLiteral("Grafik/Maschinen/%1Mask.jpg").arg(QLatin1String(m[0])), {160, 120},
          [&](QPainter& p, QRect) { p.fillRect(machineBody, Qt::black); });
  }
  // Module pictures, each with its mask.
  const QRect moduleBody(10, 10, 130, 90);
  // Built like the machine table, but drawn on the smaller 150 by 110 canvas with the module
  // rectangle. Two entries may share a caption, as the two head CPU pictures do; only the file
  // names have to differ.
  const char* modules[][2] = {{"kopf_cpu_150", "Kopf-CPU"},           {"kopf_cpu_top_150", "Kopf-CPU"},
                              {"vuzarazmodul_150", "Fahrmodul (asynchron)"}, {"fahrmodul_150", "Fahrmodul"},
                              {"cleanmodul_150", "Cleanmodul"},       {"hubmodul_150", "Hubmodul"},
                              {"zubehoermodul_150", "Zubehörmodul"},   {"lademodul_150", "Lademodul"},
                              {"servicemodul_150", "Servicemodul"},
                              {"dxr_fahrmodul_150", "DXR-Fahrmodul"}, {"dxr_powermodul_150", "DXR-Powermodul"},
                              {"dxr_cleanmodul_150", "DXR-Cleanmodul"}, {"dxr_hubmodul_150", "DXR-Hubmodul"},
                              {"steuerung_q318n_150", "Steuerung Q 318 N"}};
  for (const auto& m : modules) {
    write(root, QStringLiteral("Grafik/Module/%1.jpg").arg(QLatin1String(m[0])), {150, 110},
          [&](QPainter& p, QRect) { card(p, moduleBody, QColor(150, 210, 150), QString::fromUtf8(m[1])); });
    write(root, QStringLiteral("Grafik/Module/%1Mask.jpg").arg(QLatin1String(m[0])), {150, 110},
          [&](QPainter& p, QRect) { p.fillRect(moduleBody, Qt::black); });
  }
  // The Mervo charger's mask carries a capital extension.
  write(root, QStringLiteral("Grafik/Module/lademodul_Q318N.jpg"), {150, 110},
        [&](QPainter& p, QRect) { card(p, moduleBody, QColor(150, 210, 150), QStringLiteral("Lademodul Q 318 N")); });
  write(root, QStringLiteral("Grafik/Module/lademodul_Q318NMask.JPG"), {150, 110},
        [&](QPainter& p, QRect) { p.fillRect(moduleBody, Qt::black); });
  // Runs in parallel with the codes below: index 3 joins "spanien" with "ES". A new language needs
  // its entry at the same place in both arrays and a higher loop limit.
  const char* countries[] = {"deutschland", "grossbritannien", "frankreich", "spanien", "italien",   "portugal",
                             "niederlande", "norwegen",        "schweden",   "daenemark", "finnland", "polen",
                             "ungarn",      "rumaenien",       "tschechien", "tuerkei",  "griechenland", "russland"};
  const char* codes[] = {"DE", "GB", "FR", "ES", "IT", "PT", "NL", "NO", "SE",
                         "DK", "FI", "PL", "HU", "RO", "CZ", "TR", "GR", "RU"};
  // The limit is the fixed length of both arrays, 18; a larger number would read past their ends.
  for (int i = 0; i < 18; ++i)
    write(root, QStringLiteral("Grafik/language/flagge_%1.jpg").arg(QLatin1String(countries[i])), {40, 24},
          [&](QPainter& p, QRect r) { card(p, r, QColor(230, 230, 230), QString::fromLatin1(codes[i])); });
  // The service module of the settings window and its mask.
  const QRect module(15, 10, 170, 110);
  write(root, QStringLiteral("Grafik/Module/servicemodul_200.jpg"), {200, 130},
        [&](QPainter& p, QRect) { card(p, module, QColor(120, 170, 230), QStringLiteral("Servicemodul")); });
  write(root, QStringLiteral("Grafik/Module/servicemodul_200Mask.jpg"), {200, 130},
        [&](QPainter& p, QRect) { p.fillRect(module, Qt::black); });
  // The main window's icon in supervisor mode (an icon file, not a JPEG).
  const QString icon = root + QStringLiteral("/Grafik/supervisor.ico");
  // Done by hand instead of through write, which saves JPEG without transparency. The Grafik
  // folder needs no creating here, as the pictures above already lie in it.
  if (!QFileInfo::exists(icon)) {
    QImage img(32, 32, QImage::Format_ARGB32);
    // The card is drawn one pixel inside the edge, so a thin transparent rim remains around it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    card(p, img.rect().adjusted(1, 1, -1, -1), QColor(230, 60, 60), QStringLiteral("SV"));
    p.end();
    // Where Qt has no writer for icon files, the picture is saved as PNG under the same name. It
    // counts as a failure only if both attempts fail.
    if (!img.save(icon, "ICO") && !img.save(icon, "PNG")) ++failures;
  }
  // Any picture that could not be saved makes the exit code 1, so a build step calling the tool
  // can notice it.
  return failures == 0 ? 0 : 1;
}
