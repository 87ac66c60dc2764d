// The web monitor over real TCP on loopback: who gets in, what a session
// sees, hostile input, limits, the live WebSocket and the settings.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>
#include <memory>
#include <sys/resource.h>
#include <zip.h>

#include "Arranque.h"
#include "Config.h"
#include "ConnectionString.h"
#include "Diario.h"
#include "EstacionPesaje.h"
#include "FechaHora.h"
#include "Indicador.h"
#include "IniFile.h"
#include "Lineas.h"
#include "MonitorWeb.h"
#include "LectorPlanta.h"
#include "PublicadorPlanta.h"
#include "Puerta.h"
#include "Puesto.h"
#include "Registrador.h"
#include "Secreto.h"
#include "Schema.h"
#include "Sesiones.h"
#include "Reloj.h"
#include "ReportesPrueba.h"
#include "SimuladorEnHilo.h"
#include "SqlDialect.h"
#include "VistaPlanta.h"

namespace {

struct Respuesta
{
    int estado = 0; // 0: no answer
    QHash<QByteArray, QByteArray> cab; // lower-case names
    QByteArray cuerpo;
    bool cerrada = false;
};

// Reads one whole answer from s, running the event loop meanwhile (the
// server lives in this thread); what follows it stays in s.
Respuesta leeRespuesta(QTcpSocket& s)
{
    Respuesta r;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 40000) {
        const QByteArray buf = s.peek(s.bytesAvailable());
        const qsizetype fin = buf.indexOf("\r\n\r\n");
        if (fin >= 0) {
            const QList<QByteArray> lineas = buf.left(fin).split('\n');
            r.estado = lineas.value(0).split(' ').value(1).toInt();
            r.cab.clear();
            for (qsizetype i = 1; i < lineas.size(); ++i) {
                const qsizetype d = lineas[i].indexOf(':');
                r.cab.insert(lineas[i].left(d).trimmed().toLower(), lineas[i].mid(d + 1).trimmed());
            }
            const qint64 cuerpo = r.cab.value("content-length").toLongLong();
            if (buf.size() >= fin + 4 + cuerpo) {
                r.cuerpo = buf.mid(fin + 4, cuerpo);
                s.read(fin + 4 + cuerpo);
                return r;
            }
        }
        if (s.state() == QAbstractSocket::UnconnectedState) {
            r.cerrada = true;
            return r;
        }
        QTest::qWait(2);
    }
    return r;
}

// Sends crudo on a new connection from desde (any when null) and collects
// one whole answer.
Respuesta pide(quint16 puerto, const QByteArray& crudo, const QHostAddress& a = QHostAddress::LocalHost,
               const QHostAddress& desde = {})
{
    QTcpSocket s;
    if (!desde.isNull())
        s.bind(desde);
    s.connectToHost(a, puerto);
    if (!s.waitForConnected(5000))
        return {};
    s.write(crudo);
    return leeRespuesta(s);
}

QByteArray get(const QString& ruta, const QByteArray& cookie = {}, const QByteArray& extra = {})
{
    return "GET " + ruta.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + extra + "\r\n";
}

QByteArray post(const QString& ruta, const QByteArray& cuerpo, const QByteArray& extra = {})
{
    return "POST " + ruta.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(cuerpo.size()) + "\r\n" + extra + "\r\n" + cuerpo;
}

QByteArray form(const QString& nombre, const QString& clave)
{
    return "nombre=" + QUrl::toPercentEncoding(nombre) + "&clave=" + QUrl::toPercentEncoding(clave);
}

QByteArray cookieDe(const Respuesta& r)
{
    return r.cab.value("set-cookie").split(';').value(0);
}

QJsonObject jsonDe(const Respuesta& r)
{
    return QJsonDocument::fromJson(r.cuerpo).object();
}

// The worksheet of a downloaded book, as its XML; empty when unreadable.
QString hojaDe(const QByteArray& libro)
{
    QTemporaryFile f;
    if (!f.open() || f.write(libro) != libro.size() || !f.flush())
        return {};
    int e = 0;
    zip_t* z = zip_open(QFile::encodeName(f.fileName()).constData(), ZIP_RDONLY, &e);
    if (!z)
        return {};
    QByteArray xml;
    zip_stat_t st;
    zip_file_t* h = zip_stat(z, "xl/worksheets/sheet1.xml", 0, &st) == 0 ? zip_fopen(z, "xl/worksheets/sheet1.xml", 0)
                                                                           : nullptr;
    if (h) {
        xml.resize(qsizetype(st.size));
        if (zip_fread(h, xml.data(), st.size) != zip_int64_t(st.size))
            xml.clear();
        zip_fclose(h);
    }
    zip_discard(z);
    return QString::fromUtf8(xml);
}

bool guarda(std::initializer_list<std::pair<QString, QString>> claves)
{
    for (const auto& [clave, valor] : claves)
        if (!Config::GuardaConfig(u"global"_s, clave, valor))
            return false;
    return true;
}

// Two indicators (ids 1 and 2) behind one simulator port, lines 1 and 2 of
// the program directory in the working directory, with the names given,
// and a station (without its window) for each, followed by the monitor.
class DosLineas
{
public:
    DosLineas(const QString& nombre1, const QString& nombre2)
    {
        QMetaObject::invokeMethod(
            &m_sim.servidor(), [this] { m_sim.servidor().agrega(m_b, 2); }, Qt::BlockingQueuedConnection);
        const QString puerto = QString::number(m_sim.puerto());
        m_ok = guarda({{u"Comunicacion_1"_s, u"1"_s}, {u"Host_1"_s, u"127.0.0.1"_s}, {u"Port_1"_s, puerto},
                       {u"ID_1"_s, u"1"_s}, {u"Nombre_1"_s, nombre1}, {u"Comunicacion_2"_s, u"1"_s},
                       {u"Host_2"_s, u"127.0.0.1"_s}, {u"Port_2"_s, puerto}, {u"ID_2"_s, u"2"_s},
                       {u"Nombre_2"_s, nombre2}, {u"Tiempo"_s, u"40"_s}});
        // The weights stay as the test sets them.
        m_sim.indicador().setReloj(false);
        m_b.setReloj(false);
        EstacionPesaje::setAjusteEnlace([](ConfigEnlace& c) {
            c.esperaMs = 150;
            c.silencioMs = 30;
        });
    }
    ~DosLineas()
    {
        for (auto& e : m_e)
            e.reset();
        for (auto& r : m_r)
            r.reset();
        EstacionPesaje::setAjusteEnlace({});
    }

    bool abre(int n, MonitorWeb& web)
    {
        const int i = n - 1;
        m_r[i] = std::make_unique<Registrador>(QDir::currentPath(), Contexto::programa(), nullptr, n);
        m_e[i] = std::make_unique<EstacionPesaje>(m_contexto, m_r[i].get(), nullptr, Lineas::linea(n));
        web.sigue(m_e[i].get());
        m_e[i]->abre({u"Cliente %1"_s.arg(n)});
        return m_ok && QTest::qWaitFor([&] { return m_e[i]->iniciada() && m_e[i]->estado().conectado; }, kEspera);
    }
    bool cierra(int n)
    {
        EstacionPesaje& e = *m_e[n - 1];
        QSignalSpy listo(&e, &EstacionPesaje::listoParaCerrar);
        e.pideCierre();
        if (!listo.wait(kEspera))
            return false;
        e.cierra();
        return true;
    }
    IndicadorSimulado& ind(int n) { return n == 1 ? m_sim.indicador() : m_b; }

private:
    SimuladorEnHilo m_sim;
    IndicadorSimulado m_b;
    Contexto m_contexto;
    std::unique_ptr<Registrador> m_r[2];
    std::unique_ptr<EstacionPesaje> m_e[2];
    bool m_ok = false;
};

} // namespace

class TstWeb : public QObject
{
    Q_OBJECT

    std::unique_ptr<InstalacionDePrueba> m_inst;
    std::unique_ptr<MonitorWeb> m_web;
    quint16 m_puerto = 0;

    // A program directory with two master passwords, operators of three
    // levels and 100 batch rows; the monitor on a free port of 127.0.0.1.
    void prepara(const QString& postgres = {}, const QString& claveApi = {}, const LimitesHttp& limites = {})
    {
        m_web.reset();
        m_inst.reset();
        m_inst = std::make_unique<InstalacionDePrueba>(postgres);
        QVERIFY(m_inst->ok());
        qputenv("TOLVEX_HOME", m_inst->path().toLocal8Bit());
        QVERIFY(Config::GuardaConfig(u"Global"_s, u"Pass1"_s, u"opera"_s, true));
        QVERIFY(Config::GuardaConfig(u"Global"_s, u"Pass2"_s, u"super"_s, true));
        for (const auto& [n, c, j] : {std::tuple{"ana", "Clave1", "Gerencia"}, std::tuple{"luis", "op", "Operador"},
                                      std::tuple{"sara", "sup", "Superior"}, std::tuple{"ines", "ins", "Instalador"},
                                      std::tuple{"Ana Gómez", "Gomez1", "Instalador"}})
            QVERIFY(operario(QString::fromUtf8(n), QString::fromUtf8(c), QString::fromUtf8(j)));
        QVERIFY(insertaFilas(100));
        ConfigWeb c;
        c.activo = true;
        c.claveApi = claveApi;
        m_web = std::make_unique<MonitorWeb>();
        m_web->setLimites(limites);
        QString error;
        QVERIFY2(m_web->inicia(c, &error), qPrintable(error));
        m_puerto = m_web->puerto();
    }

    // An operator of the table, as operator maintenance leaves one.
    static bool operario(const QString& nombre, const QString& clave, const QString& nivel)
    {
        CDatos db;
        return db.AbrirBase(Programa::DataCSOperarios) &&
               db.Ejecuta(u"INSERT INTO %1 (OPERADOR, PASSWORD, JERARQUIA) VALUES (?, ?, ?)"_s.arg(Programa::DataTbOperarios),
                          {nombre, Config::CodificaTexto(clave), nivel});
    }
    static bool cambiaOperarios(const QString& sql, const QVariantList& valores)
    {
        CDatos db;
        return db.AbrirBase(Programa::DataCSOperarios) && db.Ejecuta(sql.arg(Programa::DataTbOperarios), valores);
    }

    QByteArray ingresa(const QString& nombre, const QString& clave)
    {
        const Respuesta r = pide(post(u"/ingreso"_s, form(nombre, clave)));
        return r.estado == 303 ? cookieDe(r) : QByteArray();
    }

    // Audit records of comando whose result starts with resultado, once the
    // monitor has written what it had in hand.
    qint64 auditorias(const QString& comando, const QString& resultado) const
    {
        if (!QTest::qWaitFor([this] { return m_web->trabajosPendientes() == 0; }, 20000))
            return -1;
        return consultaValor(u"SELECT COUNT(*) FROM Comandos WHERE COMANDO = %1 AND RESULTADO LIKE %2"_s
                                 .arg(SqlDialect::texto(comando), SqlDialect::texto(resultado + u'%')))
            .toLongLong();
    }

    // One request to the monitor under test, from the address given.
    Respuesta pide(const QByteArray& crudo, const QHostAddress& desde = {}) const
    {
        return ::pide(m_puerto, crudo, QHostAddress::LocalHost, desde);
    }
    // A connection that stays open, from the address given.
    std::unique_ptr<QTcpSocket> conecta(const QHostAddress& desde = {}) const
    {
        auto s = std::make_unique<QTcpSocket>();
        if (!desde.isNull())
            s->bind(desde);
        s->connectToHost(QHostAddress::LocalHost, m_puerto);
        return s->waitForConnected(5000) ? std::move(s) : nullptr;
    }

    // A live page: a WebSocket on /ws/estado, what it was sent and its close code.
    struct EnVivo
    {
        QStringList recibidos;
        int cierre = -1;
        QString motivo; // of the close
        QWebSocket ws;
    };
    std::unique_ptr<EnVivo> abreWs(const QByteArray& cookie, const QString& consulta = {},
                                   const QString& ruta = u"/ws/estado"_s)
    {
        auto v = std::make_unique<EnVivo>();
        EnVivo* p = v.get();
        QObject::connect(&p->ws, &QWebSocket::textMessageReceived, &p->ws,
                         [p](const QString& m) { p->recibidos << m; });
        QObject::connect(&p->ws, &QWebSocket::disconnected, &p->ws, [p] {
            p->cierre = p->ws.closeCode();
            p->motivo = p->ws.closeReason();
        });
        QNetworkRequest req(QUrl(u"ws://127.0.0.1:%1%2%3"_s.arg(m_puerto).arg(ruta, consulta)));
        if (!cookie.isEmpty())
            req.setRawHeader("Cookie", cookie);
        p->ws.open(req);
        return v;
    }

    // The station's state in a message of the live page.
    static QJsonObject estadoDe(const QString& mensaje)
    {
        return QJsonDocument::fromJson(mensaje.toUtf8()).object().value(u"estado"_s).toObject();
    }
    static QJsonObject mensajeDe(const QString& mensaje) { return QJsonDocument::fromJson(mensaje.toUtf8()).object(); }
    // Line, name, what it is doing, weight and whether it is current, as
    // an overview or a state gives them.
    static QVariantList resumenDe(const QJsonObject& o)
    {
        return {o[u"linea"_s].toInt(), o[u"nombre"_s].toString(), o[u"marcha"_s].toString(), o[u"peso"_s].toDouble(),
                o[u"vigente"_s].toBool()};
    }

private Q_SLOTS:
    void init() { prepara(); }
    void cleanup()
    {
        m_web.reset();
        m_inst.reset();
        Reloj::detiene(false);
    }

    // Every route of the table but the sign-in's refuses a request without
    // a session, or with an invented one, and shows nothing of the plant.
    void sinSesionNadaResponde()
    {
        int protegidas = 0;
        for (const Puerta::Ruta& r : m_web->puerta().rutas()) {
            const bool get = r.metodo == Puerta::Metodo::Get;
            for (const QByteArray& cookie : {QByteArray(), "tolvex_sesion=" + QByteArray(64, 'a')}) {
                const Respuesta a =
                    pide(get ? ::get(r.camino, cookie) : post(r.camino, form(u"ana"_s, u"Clave1"_s),
                                                              cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n"));
                const QString que = r.camino + u' ' + QString::number(a.estado);
                if (r.requiere == Puerta::Requiere::Nadie) {
                    QVERIFY2(a.estado == 200 || a.estado == 303, qPrintable(que));
                    continue;
                }
                ++protegidas;
                QVERIFY2(a.estado == (r.forma == Puerta::Forma::Json ? 401 : 303), qPrintable(que));
                if (a.estado == 303)
                    QCOMPARE(a.cab.value("location"), QByteArray("/ingreso"));
                QVERIFY2(!a.cuerpo.contains("TICKET") && !a.cuerpo.contains("peso") && !a.cuerpo.contains("function"),
                         qPrintable(que));
            }
        }
        QCOMPARE(protegidas, 2 * 20);
        // A path that no route has is just not found.
        QCOMPARE(pide(::get(u"/api/otra"_s)).estado, 404);
    }

    void ingreso_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("nivel"); // empty: refused; "-": master sign-in
        QTest::newRow("maestra de supervisores") << u""_s << u"SUPER"_s << u"-"_s;
        QTest::newRow("maestra de operarios") << u""_s << u"opera"_s << u"-"_s;
        QTest::newRow("propia, otra caja") << u"ana"_s << u"CLAVE1"_s << u"Gerencia"_s;
        QTest::newRow("maestra de operarios con operario") << u"luis"_s << u"opera"_s << u"Operador"_s;
        QTest::newRow("maestra de supervisores con operario") << u"ana"_s << u"super"_s << u""_s;
        QTest::newRow("equivocada") << u"ana"_s << u"clave2"_s << u""_s;
        QTest::newRow("vacía") << u""_s << u""_s << u""_s;
        QTest::newRow("nombre con SQL") << u"x' OR '1'='1"_s << u"x' OR '1'='1"_s << u""_s;
        QTest::newRow("espacios no se recortan") << u""_s << u" super"_s << u""_s;
        // The name as typed: case and surrounding blanks do not count, accents do.
        QTest::newRow("nombre en minúsculas") << u"ana gómez"_s << u"gomez1"_s << u"Instalador"_s;
        QTest::newRow("nombre con blancos y mayúsculas") << u"  ANA GÓMEZ "_s << u"GOMEZ1"_s << u"Instalador"_s;
        QTest::newRow("nombre sin acento") << u"Ana Gomez"_s << u"Gomez1"_s << u""_s;
    }
    void ingreso()
    {
        QFETCH(QString, nombre);
        QFETCH(QString, clave);
        QFETCH(QString, nivel);
        const Respuesta r = pide(post(u"/ingreso"_s, form(nombre, clave)));
        if (nivel.isEmpty()) {
            QCOMPARE(r.estado, 401);
            QVERIFY(!r.cab.contains("set-cookie"));
            QVERIFY(r.cuerpo.contains("Contraseña incorrecta. Vuelva a intentarlo"));
            QCOMPARE(auditorias(u"Ingreso web"_s, u"Rechazado"_s), 1);
            return;
        }
        QCOMPARE(r.estado, 303);
        const QByteArray sc = r.cab.value("set-cookie");
        QVERIFY(sc.contains("HttpOnly") && sc.contains("SameSite=Strict") && !sc.contains("Secure"));
        QVERIFY(
            QRegularExpression(u"^tolvex_sesion=[0-9a-f]{64}$"_s).match(QString::fromLatin1(cookieDe(r))).hasMatch());
        QCOMPARE(auditorias(u"Ingreso web"_s, u"Aceptado"_s), 1);
        const QJsonObject s = jsonDe(pide(get(u"/api/sesion"_s, cookieDe(r))));
        QCOMPARE(s.value(u"nivel"_s).toString(), nivel == u"-" ? QString() : nivel);
        // Two sign-ins never share a session.
        QVERIFY(ingresa(nombre, clave) != cookieDe(r));
        // Signing out ends the session for good.
        QCOMPARE(pide(post(u"/salir"_s, {}, "Cookie: " + cookieDe(r) + "\r\n")).estado, 303);
        QCOMPARE(pide(get(u"/api/estado"_s, cookieDe(r))).estado, 401);
    }

    // Wrong passwords slow down both the address they come from and the name
    // typed; a good sign-in clears its own name's count only. Nothing a
    // client writes (X-Forwarded-For) changes its address.
    void claveEquivocadaFrena()
    {
        const QHostAddress a(u"127.0.0.1"_s), b(u"127.0.0.2"_s), c(u"127.0.0.3"_s);
        qint64 fallidas = 0;
        // A wrong password on a connection of its own: its answer waits on a
        // timer; the failure is audited at once. The program's clock stands
        // still, so a wait lasts until the test moves the clock on.
        Reloj::detiene(true);
        const auto equivocada = [&](QTcpSocket& s, const QString& nombre, const QHostAddress& desde) {
            s.bind(desde);
            s.connectToHost(QHostAddress::LocalHost, m_puerto);
            ++fallidas;
            return s.waitForConnected(kEspera) && s.write(post(u"/ingreso"_s, form(nombre, u"mal"_s))) > 0 &&
                   QTest::qWaitFor([&] { return auditorias(u"Ingreso web"_s, u"Rechazado: contraseña"_s) == fallidas; },
                                   kEspera);
        };
        const auto ingreso = [this](const QString& nombre, const QString& clave, const QHostAddress& desde,
                                    const QByteArray& extra = {}) {
            return pide(post(u"/ingreso"_s, form(nombre, clave), extra), desde).estado;
        };
        QTcpSocket lento;
        QVERIFY(equivocada(lento, u"ines"_s, a));
        // Meanwhile the server answers at once, and nothing from that
        // address, nor for that name, is checked: not even a right password.
        QCOMPARE(pide(get(u"/ingreso"_s)).estado, 200);
        const Respuesta r = pide(post(u"/ingreso"_s, form(u"ana"_s, u"Clave1"_s), "X-Forwarded-For: 10.9.9.9\r\n"), a);
        QCOMPARE(r.estado, 429);
        QVERIFY(!r.cab.contains("set-cookie") && r.cab.value("retry-after").toInt() >= 1);
        // Its answer is due when the wait ends by the program's clock, which
        // stands still: however long the timer has had, it has not come.
        QTest::qWait(1500);
        QCOMPARE(lento.bytesAvailable(), 0);
        Reloj::adelanta(1000);
        QTRY_VERIFY_WITH_TIMEOUT(lento.bytesAvailable() > 0, kEspera);
        QVERIFY(lento.readAll().startsWith("HTTP/1.1 401"));
        QCOMPARE(auditorias(u"Ingreso web"_s, u"Rechazado: en espera"_s), 1);

        // Two more failures, their waits skipped: 4 s now for the address and the name.
        QTcpSocket f2, f3;
        Reloj::adelanta(1100);
        QVERIFY(equivocada(f2, u"ines"_s, a));
        Reloj::adelanta(2100);
        QVERIFY(equivocada(f3, u"ines"_s, a));
        QCOMPARE(ingreso(u"INES"_s, u"ins"_s, c), 429); // the name, from anywhere, in any case
        QCOMPARE(ingreso(u"ana"_s, u"Clave1"_s, a, "X-Forwarded-For: 10.9.9.9\r\n"), 429); // the address
        QCOMPARE(ingreso(u"ana"_s, u"Clave1"_s, b), 303); // neither
        // Ana's sign-in did not clear the other name: a fourth failure doubles again.
        Reloj::adelanta(4100);
        QTcpSocket f4;
        QVERIFY(equivocada(f4, u"ines"_s, c));
        Reloj::adelanta(4100);
        QCOMPARE(ingreso(u"ines"_s, u"ins"_s, b), 429);
        // Nor does a good sign-in clear its address: a guess for another name
        // from there doubles the address's wait.
        QCOMPARE(ingreso(u"ana"_s, u"Clave1"_s, a), 303);
        QTcpSocket f5;
        QVERIFY(equivocada(f5, u"sara"_s, a));
        Reloj::adelanta(4100);
        QCOMPARE(ingreso(u"ana"_s, u"Clave1"_s, a), 429);
        QCOMPARE(Frenos::demora(50), Frenos::demora(7));
    }

    // Timed from outside, on the running clock: a wrong password's answer
    // comes no earlier than its wait ends, so a retry sent on receiving it
    // is checked (here, the right password signs in).
    void esperaTerminaAntesDeLaRespuesta()
    {
        const QHostAddress desde(u"127.0.0.5"_s);
        for (const qint64 espera : {Frenos::demora(1), Frenos::demora(2)}) {
            QElapsedTimer t;
            t.start();
            const Respuesta mal = pide(post(u"/ingreso"_s, form(u"sara"_s, u"mal"_s)), desde);
            const qint64 tardo = t.elapsed();
            QCOMPARE(mal.estado, 401);
            QVERIFY2(tardo >= espera, qPrintable(u"%1 ms, espera %2 ms"_s.arg(tardo).arg(espera)));
            QCOMPARE(pide(post(u"/ingreso"_s, form(u"sara"_s, u"sup"_s)), desde).estado, 303);
        }
    }

    // Sign-ins are checked one at a time for an address: those sent while
    // one is being checked are refused, not checked beside it. The clock
    // stands still, so the checked one's answer waits until it is moved on.
    void unIngresoALaVez()
    {
        Reloj::detiene(true);
        const auto suelta = qScopeGuard([] { Reloj::detiene(false); });
        const QHostAddress desde(u"127.0.0.6"_s);
        std::vector<std::unique_ptr<QTcpSocket>> conexiones;
        for (int i = 0; i < 4; ++i) {
            conexiones.push_back(conecta(desde));
            QVERIFY(conexiones.back());
        }
        for (auto& s : conexiones)
            s->write(post(u"/ingreso"_s, form(u"luis"_s, u"mal%1"_s.arg(conexiones.size()))));
        const auto respondidas = [&conexiones] {
            return std::count_if(conexiones.begin(), conexiones.end(), [](const auto& s) { return s->bytesAvailable() > 0; });
        };
        QTRY_COMPARE_WITH_TIMEOUT(respondidas(), 3, kEspera);
        QCOMPARE(auditorias(u"Ingreso web"_s, u"Rechazado: contraseña"_s), 1);
        Reloj::adelanta(Frenos::demora(1));
        QList<int> estados;
        for (auto& s : conexiones)
            estados << leeRespuesta(*s).estado;
        std::sort(estados.begin(), estados.end());
        QCOMPARE(estados, QList<int>({401, 429, 429, 429}));
    }

    void sesionVence()
    {
        // 30 minutes without a request end a session; each request renews it.
        const QByteArray c = ingresa(u"ana"_s, u"Clave1"_s);
        const auto ws = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, kEspera);
        const QString hoy = u"/api/pesadas?filas=5"_s;
        const qint64 antes = jsonDe(pide(get(hoy, c))).value(u"cantidad"_s).toInteger();
        QVERIFY(insertaFilas(0, {FilaPrueba::de(500)}));
        Reloj::adelanta(29 * 60000);
        // The selection read a moment ago is read again once it is 5 s old.
        QCOMPARE(jsonDe(pide(get(hoy, c))).value(u"cantidad"_s).toInteger(), antes + 1);
        Reloj::adelanta(29 * 60000);
        QCOMPARE(pide(get(u"/api/sesion"_s, c)).estado, 200);
        QCOMPARE(ws->cierre, -1);
        Reloj::adelanta(30 * 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ws->cierre, 4001, kEspera);
        QCOMPARE(pide(get(u"/api/sesion"_s, c)).estado, 401);
    }

    void nivelesYReportes_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<bool>("reportes");
        QTest::newRow("Operador") << u"luis"_s << u"op"_s << false;
        QTest::newRow("Superior") << u"sara"_s << u"sup"_s << false;
        QTest::newRow("Gerencia") << u"ana"_s << u"Clave1"_s << true;
        QTest::newRow("Instalador") << u"ines"_s << u"ins"_s << true;
        QTest::newRow("maestra") << u""_s << u"super"_s << true;
    }
    void nivelesYReportes()
    {
        QFETCH(QString, nombre);
        QFETCH(QString, clave);
        QFETCH(bool, reportes);
        const QByteArray c = ingresa(nombre, clave);
        QVERIFY(!c.isEmpty());
        QCOMPARE(pide(get(u"/estacion"_s, c)).estado, 200);
        QCOMPARE(pide(get(u"/api/estado"_s, c)).estado, 200);
        for (const char* r : {"/reportes", "/api/pesadas", "/api/totales", "/api/hoy", "/descargas/reporte.xlsx",
                              "/descargas/listado.pdf"}) {
            const Respuesta a = pide(get(QString::fromLatin1(r), c));
            QCOMPARE(a.estado, reportes ? 200 : 403);
            QCOMPARE(a.cuerpo.contains("cantidad") || a.cuerpo.startsWith("PK") || a.cuerpo.startsWith("%PDF") ||
                         a.cuerpo.contains("Pesadas de hoy"),
                     reportes);
        }
        QCOMPARE(auditorias(u"Exportación web"_s, u"Aceptado: 100 filas"_s), reportes ? 1 : 0);
        QCOMPARE(auditorias(u"Listado web"_s, u"Aceptado: 100 filas"_s), reportes ? 1 : 0);
    }

    void filtrosHostiles_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }
    void filtrosHostiles()
    {
        QFETCH(bool, postgres);
        if (postgres) {
            const QString pg = conexionPostgres();
            if (pg.isEmpty())
                QSKIP("Sin servidor PostgreSQL (TOLVEX_TEST_PG)");
            prepara(pg);
        }
        const QByteArray c = ingresa(QString(), u"super"_s);
        const auto cantidad = [&](const QString& consulta, int* estado = nullptr) {
            const Respuesta r = pide(get(u"/api/pesadas?"_s + consulta, c));
            if (estado)
                *estado = r.estado;
            return jsonDe(r).value(u"cantidad"_s).toInt(-1);
        };
        const auto q = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
        // Values that are only values: the quote matches a quote.
        QCOMPARE(cantidad(u"aux1="_s + q(u"O'Brien"_s)), 20);
        QCOMPARE(cantidad(u"aux1="_s + q(u"x' OR '1'='1"_s)), 0);
        QCOMPARE(cantidad(u"aux1="_s + q(u"%' OR 1=1 --"_s)), 0);
        QCOMPARE(cantidad(u"aux2="_s + q(u"'; DROP TABLE "_s + Programa::DataTbReporte + u"; --"_s)), 0);
        QCOMPARE(cantidad(u"aux1=a*"_s), 60); // Acme, abeto, abrojo
        // Placeholders of a formatting call once "*" is "%" ("*1" is "%1"),
        // and a blank sent as "+": "Camión 1" is 15 rows, "Camión 5" 14.
        for (const auto& [consulta, n] :
             {std::pair{u"aux2=*1"_s, 15}, {u"aux2=Cami*1"_s, 15}, {u"aux2=%251"_s, 15}, {u"aux2=*5*"_s, 14},
              {u"aux2=Cami%C3%B3n+1"_s, 15}, {u"aux2=Cami%C3%B3n%201"_s, 15}, {u"aux2=Cami%C3%B3n%2B1"_s, 0},
              {u"totales=1&aux2=*5*"_s, 3}})
            QVERIFY2(cantidad(consulta) == n, qPrintable(consulta));
        // Ill-formed ranges and orders are refused, not passed on.
        for (const QString& malo :
             {u"ticketDesde="_s + q(u"1 OR 1=1"_s), u"ticketHasta="_s + q(u"5)--"_s),
              u"fechaDesde="_s + q(u"2024-03-01' OR '1'='1"_s), u"orden="_s + q(u"TICKET; DROP TABLE x"_s),
              u"orden=INFO"_s, u"filas=100000"_s, u"fechaDesde=2024-03-05&fechaHasta=2024-03-01"_s,
              u"aux1=Acme%00"_s, u"aux6=%00"_s}) {
            int estado = 0;
            QVERIFY2(cantidad(malo, &estado) == -1 && estado == 400, qPrintable(malo));
        }
        QCOMPARE(consultaValor(u"SELECT COUNT(*) FROM "_s + Programa::DataTbReporte).toInt(), 100);
        // The screen's filters together, with sorting and pages.
        const QString filtro = u"ticketDesde=10&ticketHasta=60&fechaDesde=2024-03-02&fechaHasta=2024-03-03&totales=1"_s;
        const QJsonObject r = jsonDe(pide(get(u"/api/pesadas?"_s + filtro + u"&orden=TOTAL&filas=3&pagina=1"_s, c)));
        QCOMPARE(r.value(u"cantidad"_s).toInt(), 8); // tickets 20, 25, ... 55
        const QJsonArray filas = r.value(u"filas"_s).toArray();
        QCOMPARE(filas.size(), 3);
        for (qsizetype i = 1; i < filas.size(); ++i)
            QVERIFY(filas[i - 1].toObject().value(u"TOTAL"_s).toDouble() <=
                    filas[i].toObject().value(u"TOTAL"_s).toDouble());
        const QJsonObject t = jsonDe(pide(get(u"/api/totales?"_s + filtro, c)));
        double suma = 0;
        for (int i = 20; i <= 55; i += 5)
            suma += FilaPrueba::de(i).total;
        QCOMPARE(t.value(u"sumaTotales"_s).toDouble(), suma);
    }

    // Titles of a selection: each filter as the screen words one, "Totales"
    // adding no stray "y", a caption typed without its colon kept whole.
    void tituloDeLaSeleccion()
    {
        QVERIFY(Config::GuardaConfig(u"global"_s, u"Dato0"_s, u"Patente"_s));
        const QByteArray c = ingresa(QString(), u"super"_s);
        const auto descripcion = [&](const QString& ruta) {
            return jsonDe(pide(get(ruta, c))).value(u"descripcion"_s).toString();
        };
        QCOMPARE(descripcion(u"/api/totales?totales=1&fechaDesde=2024-03-02&fechaHasta=2024-03-02"_s),
                 u"(Fecha y Hora = 02/03/2024)"_s);
        QCOMPARE(descripcion(u"/api/pesadas?totales=1&aux1=Acme*&ticketDesde=5&ticketHasta=9"_s),
                 u"(Ticket entre 5 y 9) y (Patente = Acme*)"_s);
    }

    // linea=N: the rows of line N, those written before there were lines
    // counting as line 1's; anything but a line's number is refused. With
    // one line the rows and the page say nothing of lines; once a second
    // line is set up each row has its line (the selection read a moment
    // before is not reused without it), and the page lists the lines.
    void lineas()
    {
        QVERIFY(asignaLineas());
        const QByteArray c = ingresa(QString(), u"super"_s);
        const auto pesadas = [&](const QString& consulta, int* estado = nullptr) {
            const Respuesta r = pide(get(u"/api/pesadas?"_s + consulta, c));
            if (estado)
                *estado = r.estado;
            return jsonDe(r);
        };
        const auto lineaDe = [](const QJsonObject& r, int i) {
            return r.value(u"filas"_s).toArray().at(i).toObject().value(u"LINEA"_s);
        };
        QVERIFY(pide(get(u"/reportes"_s, c)).cuerpo.contains("data-lineas=\"[]\""));
        int estado = 0;
        QCOMPARE(pesadas(u"orden=LINEA"_s, &estado).value(u"error"_s).toString(), u"No se puede ordenar por \"LINEA\"."_s);
        QCOMPARE(estado, 400);
        // Tickets 2, 5, ... 98 are line 2's; the rest, with or without a line, line 1's.
        QCOMPARE(pesadas(u"linea=2"_s).value(u"cantidad"_s).toInt(), 33);
        QCOMPARE(pesadas(u"linea=1"_s).value(u"cantidad"_s).toInt(), 67);
        QCOMPARE(jsonDe(pide(get(u"/api/totales?linea=1&totales=1"_s, c))).value(u"cantidad"_s).toInt(), 13);
        const auto q = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
        for (const QString& malo : {u"dos"_s, u"0"_s, u"17"_s, u"1.5"_s, u"-1"_s, u"99999999999999999999"_s,
                                    q(u"1' OR '1'='1"_s), q(u"2) OR (1=1"_s), u"%00"_s}) {
            const QJsonObject r = pesadas(u"linea="_s + malo, &estado);
            QVERIFY2(estado == 400, qPrintable(malo));
            QCOMPARE(r.value(u"error"_s).toString(), u"La línea debe ser un número entero de 1 a 16."_s);
        }

        QVERIFY(!pesadas(u"filas=3"_s).value(u"filas"_s).toArray().at(0).toObject().contains(u"LINEA"_s));
        QVERIFY(segundaLinea(u"Molino \"A\" <&>"_s));
        const QJsonObject r = pesadas(u"filas=3"_s);
        QCOMPARE((QList<QJsonValue>{lineaDe(r, 0), lineaDe(r, 1), lineaDe(r, 2)}), (QList<QJsonValue>{1, 2, 1}));
        const QJsonObject dos = pesadas(u"linea=2&orden=LINEA&filas=2"_s);
        QCOMPARE(std::tuple(dos.value(u"cantidad"_s).toInt(), lineaDe(dos, 1), dos.value(u"descripcion"_s).toString()),
                 std::tuple(33, QJsonValue(2), u"(Línea = Molino \"A\" <&>)"_s));
        // Sorted by line: line 1's 67 rows, then line 2's.
        const QJsonObject orden = pesadas(u"orden=LINEA&filas=2&pagina=33"_s);
        QCOMPARE((QList<QJsonValue>{lineaDe(orden, 0), lineaDe(orden, 1)}), (QList<QJsonValue>{1, 2}));
        QCOMPARE(orden.value(u"filas"_s).toArray().at(1).toObject().value(u"TICKET"_s).toInt(), 2);
        const QByteArray pagina = pide(get(u"/reportes"_s, c)).cuerpo;
        QVERIFY2(pagina.contains("data-lineas=\"[{&quot;nombre&quot;:&quot;Línea 1&quot;,&quot;numero&quot;:1},"
                                 "{&quot;nombre&quot;:&quot;Molino \\&quot;A\\&quot; &lt;&amp;&gt;&quot;,"
                                 "&quot;numero&quot;:2}]\""),
                 pagina.constData());
        const Respuesta libro = pide(get(u"/descargas/reporte.xlsx?linea=2"_s, c));
        QCOMPARE(libro.estado, 200);
        QCOMPARE(auditorias(u"Exportación web"_s, u"Aceptado: 33 filas"_s), 1);
        // The line's column, K, in the book too.
        const QString hoja = hojaDe(libro.cuerpo);
        QVERIFY2(hoja.contains(u"<c r=\"K7\" t=\"inlineStr\" s=\"1\"><is><t>Línea</t></is></c>"_s) &&
                     hoja.contains(u"<c r=\"K8\" t=\"inlineStr\"><is><t>Molino \"A\" &lt;&amp;&gt;</t></is></c>"_s),
                 qPrintable(hoja));
    }

    void limites_data()
    {
        QTest::addColumn<QByteArray>("crudo");
        QTest::addColumn<int>("estado");
        QTest::newRow("cuerpo grande") << post(u"/ingreso"_s, QByteArray(MonitorWeb::kMaxCuerpo + 1, 'a')) << 413;
        QTest::newRow("largo declarado")
            << QByteArray("POST /ingreso HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\nabc") << 413;
        QTest::newRow("por partes") << QByteArray("POST /ingreso HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                  "5\r\nhola!\r\n0\r\n\r\n")
                                    << 411;
        QTest::newRow("cabecera grande") << QByteArray("GET /ingreso HTTP/1.1\r\nHost: x\r\nX-Relleno: " +
                                                       QByteArray(MonitorWeb::kMaxCabecera, 'b') + "\r\n\r\n")
                                         << 431;
    }
    void limites()
    {
        QFETCH(QByteArray, crudo);
        QFETCH(int, estado);
        const Respuesta r = pide(crudo);
        QCOMPARE(r.estado, estado);
        QCOMPARE(auditorias(u"Ingreso web"_s, QString()), 0);
        QCOMPARE(pide(get(u"/ingreso"_s)).estado, 200);
    }

    void cabecerasDeSeguridad()
    {
        const QByteArray c = ingresa(QString(), u"super"_s);
        for (const char* ruta : {"/ingreso", "/estacion", "/api/estado", "/no-existe"}) {
            const Respuesta r = pide(get(QString::fromLatin1(ruta), c));
            QCOMPARE(r.cab.value("x-content-type-options"), QByteArray("nosniff"));
            QVERIFY(r.cab.value("content-security-policy").contains("default-src 'none'"));
            QCOMPARE(r.cab.value("cache-control"), QByteArray("no-store"));
        }
        // A form posted from another site is refused.
        QCOMPARE(pide(post(u"/salir"_s, {}, "Cookie: " + c + "\r\nOrigin: http://otro.example\r\n")).estado, 403);
        QCOMPARE(pide(get(u"/api/estado"_s, c)).estado, 200);
    }

    void claveApi()
    {
        prepara({}, u"0123456789abcdef-erp"_s);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado, 200);
        QCOMPARE(pide(get(u"/api/pesadas"_s, {}, "Authorization: Bearer 0123456789abcdef-erp\r\n")).estado, 200);
        // The scheme, not the key, is read without regard to case.
        QCOMPARE(pide(get(u"/api/hoy"_s, {}, "authorization: bearer 0123456789abcdef-erp\r\n")).estado, 200);
        QCOMPARE(pide(get(u"/api/hoy"_s, {}, "Authorization: BEARER 0123456789ABCDEF-ERP\r\n")).estado, 401);
        // The key opens the API only, in a header only, and a wrong one slows the address down.
        QCOMPARE(pide(get(u"/estacion"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado, 303);
        QCOMPARE(pide(get(u"/api/totales?ClaveApi=0123456789abcdef-erp&clave=0123456789abcdef-erp"_s)).estado, 401);
        // A wrong key does not keep the right one out.
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erq\r\n")).estado, 401);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado, 200);
    }

    // The key is compared whole: keys that share its length and its end,
    // or its beginning, are wrong. Each from an address of its own, so that
    // none waits for another's failure.
    void claveApiEntera()
    {
        prepara({}, u"0123456789abcdef-erp"_s);
        int n = 10;
        for (const QByteArray& k : {QByteArray("X123456789abcdef-erp"), QByteArray("0123456789abcdef-erX"),
                                    QByteArray("0123456789abcdef-er"), QByteArray("0123456789abcdef-erpp"),
                                    QByteArray("0123456789abcdef-er\xc3\xbe"), QByteArray("123456789abcdef-erp0")}) {
            const QHostAddress desde(u"127.0.1.%1"_s.arg(++n));
            QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: " + k + "\r\n"), desde).estado, 401);
        }
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n"), QHostAddress(u"127.0.1.99"_s)).estado, 200);
    }

    // Keys from an address are checked at the pace of its waits: while the
    // wait after a wrong one lasts (the clock standing still), none is
    // answered, the right one neither; a ninth waiting is refused at once.
    // When the wait ends they are checked in turn: each wrong one starts a
    // longer wait, and the right one is then served.
    void claveApiAlPasoDeLasEsperas()
    {
        prepara({}, u"0123456789abcdef-erp"_s);
        Reloj::detiene(true);
        const auto suelta = qScopeGuard([] { Reloj::detiene(false); });
        const QHostAddress desde(u"127.0.2.1"_s);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: mal-0123456789abcdef\r\n"), desde).estado, 401);
        std::vector<std::unique_ptr<QTcpSocket>> esperan;
        const QList<QByteArray> claves = {"mal-1123456789abcdef", "0123456789abcdef-erp", "mal-2123456789abcdef",
                                          "mal-3", "mal-4", "mal-5", "mal-6", "mal-7"};
        for (const QByteArray& k : claves) {
            esperan.push_back(conecta(desde));
            QVERIFY(esperan.back());
            esperan.back()->write(get(u"/api/totales"_s, {}, "X-Clave-Api: " + k + "\r\n"));
        }
        const Respuesta novena = pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n"), desde);
        QCOMPARE(novena.estado, 429);
        QVERIFY(novena.cab.value("retry-after").toInt() >= 1);
        QTest::qWait(1500);
        for (auto& s : esperan)
            QCOMPARE(s->bytesAvailable(), 0);
        Reloj::adelanta(Frenos::demora(1));
        QCOMPARE(leeRespuesta(*esperan.at(0)).estado, 401);
        QTest::qWait(500);
        QCOMPARE(esperan.at(1)->bytesAvailable(), 0);
        Reloj::adelanta(Frenos::demora(2));
        QCOMPARE(leeRespuesta(*esperan.at(1)).estado, 200);
        // The right key changed no wait: the next wrong one is checked at
        // once, and the one after it waits for the wait that one started.
        QCOMPARE(leeRespuesta(*esperan.at(2)).estado, 401);
        QTest::qWait(500);
        QCOMPARE(esperan.at(3)->bytesAvailable(), 0);
    }

    // A key written in the settings file as typed is replaced there by its
    // hash when the monitor's settings are read; the monitor then knows it
    // by the hash alone.
    void claveApiGuardadaCifrada()
    {
        QVERIFY(escribeArchivo(Config::rutaArchivo(), leeArchivo(Config::rutaArchivo()) +
                                                          "\r\n[Web]\r\nPuerto=8089.\r\nClaveApi=Clave-De-La-API-1.\r\n"));
        const ConfigWeb tal = ConfigWeb::lee();
        QVERIFY2(tal.error.isEmpty() && tal.aviso.isEmpty(), qPrintable(tal.error + tal.aviso));
        QCOMPARE(tal.claveApiTal, u"Clave-De-La-API-1"_s);
        const QByteArray archivo = leeArchivo(Config::rutaArchivo());
        QVERIFY(archivo.contains("ClaveApi=$argon2id$"));
        QVERIFY(!guardaRecuperable(archivo, u"Clave-De-La-API-1"_s));
        ConfigWeb c = ConfigWeb::lee();
        QVERIFY(c.claveApiTal.isEmpty() && Secreto::esCifrada(c.claveApi));
        c.puerto = 0;
        m_web.reset();
        m_web = std::make_unique<MonitorWeb>();
        QString error;
        QVERIFY2(m_web->inicia(c, &error), qPrintable(error));
        m_puerto = m_web->puerto();
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: Clave-De-La-API-1\r\n")).estado, 200);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: clave-de-la-api-1\r\n"), QHostAddress(u"127.0.3.1"_s)).estado, 401);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: " + c.claveApi.toLatin1() + "\r\n"), QHostAddress(u"127.0.3.2"_s)).estado, 401);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: Clave-De-La-API-1\r\n")).estado, 200);
    }

    // The master passwords and the operators' passwords, scrambled as an
    // earlier version left them, sign in on the web and are then hashed.
    void ingresoCifraLasAntiguas()
    {
        QCOMPARE(pide(post(u"/ingreso"_s, form(u"ana"_s, u"CLAVE1"_s))).estado, 303);
        QCOMPARE(pide(post(u"/ingreso"_s, form(QString(), u"SUPER"_s))).estado, 303);
        CDatos db;
        QVERIFY(db.AbrirBase(Programa::DataCSOperarios));
        QVERIFY(db.AbreRegistro(u"SELECT PASSWORD FROM %1 WHERE OPERADOR = 'ana'"_s.arg(Programa::DataTbOperarios)));
        QVERIFY(Secreto::esCifrada(db.Campo(u"PASSWORD"_s).toString()));
        QVERIFY(Secreto::esCifrada(Secreto::leeMaestra(Secreto::kPass1)));
        QVERIFY(Secreto::esCifrada(Secreto::leeMaestra(Secreto::kPass2)));
        QCOMPARE(pide(post(u"/ingreso"_s, form(u"ana"_s, u"clave1"_s))).estado, 303);
        QCOMPARE(pide(post(u"/ingreso"_s, form(QString(), u"opera"_s))).estado, 303);
    }

    void enVivo()
    {
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        // Before the first reading the station is closed and shows no value, not zeros.
        const QJsonObject nada = jsonDe(pide(get(u"/api/estado"_s, c)));
        QCOMPARE((QVariantList{nada[u"motivo"_s].toString(), nada[u"peso"_s].isNull(), nada[u"corteFino"_s].isNull(),
                               nada[u"textos"_s].toObject().value(u"fino"_s).toString(), nada[u"instante"_s].toString()}),
                 (QVariantList{u"Estación cerrada"_s, true, true, QString(), QString()}));
        const auto sinSesion = abreWs("tolvex_sesion=" + QByteArray(64, '0'));
        const auto conSesion = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(sinSesion->cierre, int(QWebSocketProtocol::CloseCodePolicyViolated), kEspera);
        QTRY_COMPARE_WITH_TIMEOUT(conSesion->recibidos.size(), 1, kEspera);
        const LecturaPeso l{.Peso = 1234, .CError = 60, .UlTotal = 5000, .Modo = 2, .Salidas = 0b10, .Entradas = 0x80};
        const EstadoEstacion e = EstadoEstacion::desde(l, 0, {});
        QVERIFY(e.conectado);
        m_web->publica(e);
        QTRY_COMPARE_WITH_TIMEOUT(conSesion->recibidos.size(), 2, kEspera);
        const QJsonObject m = estadoDe(conSesion->recibidos.last());
        QCOMPARE((QVariantList{m[u"peso"_s].toDouble(), m[u"textoModo"_s].toString(), m[u"textoError"_s].toString(),
                               m[u"salidas"_s].toArray().at(1).toBool(), m[u"entradas"_s].toArray().at(7).toBool(),
                               m[u"vigente"_s].toBool()}),
                 (QVariantList{1234.0, u"PESAJE"_s, u"ERROR 60 - Ciclo Lento"_s, true, true, true}));
        // A failed poll and a closed station are shown at once.
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = LecturaPeso::kSinRespuesta}, 0, e));
        m_web->estacionCerrada();
        QTRY_COMPARE_WITH_TIMEOUT(conSesion->recibidos.size(), 4, kEspera);
        // The failed poll says so as the window does, with the time of the values it keeps.
        const QJsonObject fallida = estadoDe(conSesion->recibidos.at(2));
        QCOMPARE((QVariantList{fallida[u"vigente"_s].toBool(), fallida[u"peso"_s].toDouble(),
                               fallida[u"textoError"_s].toString(), fallida[u"instante"_s].toString()}),
                 (QVariantList{false, 1234.0, u"Error de conexion"_s, m[u"instante"_s].toString()}));
        // Closed, it shows the last values with when they were read.
        const QJsonObject cerrada = estadoDe(conSesion->recibidos.at(3));
        QCOMPARE((QVariantList{cerrada[u"motivo"_s].toString(), cerrada[u"textos"_s].toObject().value(u"peso"_s).toString(),
                               cerrada[u"textos"_s].toObject().value(u"lectura"_s).toString()}),
                 (QVariantList{u"Estación cerrada"_s, u"1234"_s,
                               FechaHora::fecha(e.instante.toLocalTime().date()) + u' ' +
                                   FechaHora::hora(e.instante.toLocalTime().time())}));
        QVERIFY(sinSesion->recibidos.isEmpty());
        // A page opened now gets the trend of the last minutes.
        const auto tarde = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(tarde->recibidos.size(), 1, kEspera);
        const QJsonObject primero = QJsonDocument::fromJson(tarde->recibidos.first().toUtf8()).object();
        QCOMPARE(primero.value(u"tendencia"_s).toArray().size(), 1);
    }

    // A workstation with one line: the state and the live page as they
    // always were, only naming their line; no overview.
    void unaLinea()
    {
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const auto ws = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, kEspera);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 5}, 0, {}));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 2, kEspera);
        for (const QString& m : std::as_const(ws->recibidos))
            QCOMPARE(mensajeDe(m).value(u"tipo"_s).toString(), u"estado"_s);
        const QJsonObject e = jsonDe(pide(get(u"/api/estado"_s, c)));
        QStringList claves = e.keys();
        claves.sort();
        QCOMPARE(claves, (QStringList{u"abierta"_s,    u"acumulado"_s,  u"caudal"_s,    u"ciclos"_s,     u"codigoError"_s,
                                      u"conectado"_s,  u"corteFino"_s,  u"corteGrueso"_s, u"decimales"_s, u"despacho"_s,
                                      u"entradas"_s,   u"instante"_s,   u"linea"_s,     u"marcha"_s,     u"modo"_s,
                                      u"motivo"_s,     u"nombre"_s,     u"peso"_s,      u"resto"_s,      u"salidas"_s,
                                      u"standBy"_s,    u"textoError"_s, u"textoModo"_s, u"textos"_s,     u"vigente"_s}));
        QCOMPARE(resumenDe(e), (QVariantList{1, u"Línea 1"_s, u"En marcha"_s, 5.0, true}));
        QCOMPARE(jsonDe(pide(get(u"/api/estado?linea=1"_s, c))), e);
        const QJsonArray lineas = jsonDe(pide(get(u"/api/lineas"_s, c))).value(u"lineas"_s).toArray();
        QCOMPARE(lineas.size(), 1);
        QCOMPARE(resumenDe(lineas.at(0).toObject()), resumenDe(e));
        // The page names no line: its overview stays empty and hidden.
        const Respuesta pagina = pide(get(u"/estacion"_s, c));
        QCOMPARE(pagina.estado, 200);
        QVERIFY(!QString::fromUtf8(pagina.cuerpo).contains(u"Línea"_s));
        QVERIFY(pagina.cuerpo.contains("id=\"lineas\" class=\"lineas oculto\"></nav>"));
    }

    // Two lines on one bus, each station followed on its own line: the API
    // answers each line, the overview lists both by name, and a live page
    // follows its line and hears the other as a summary. A name is data.
    void dosLineas()
    {
        const QString nombre1 = u"Tolva \"A\" & 'B'"_s, nombre2 = u"<script>alert(1)</script>"_s;
        DosLineas b(nombre1, nombre2);
        b.ind(1).setValor32(Indicador::kPeso, 1234);
        b.ind(2).setValor32(Indicador::kPeso, 4321);
        QVERIFY(b.abre(1, *m_web));
        QVERIFY(b.abre(2, *m_web));
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const auto estado = [&](const QString& consulta) { return jsonDe(pide(get(u"/api/estado"_s + consulta, c))); };
        QTRY_COMPARE_WITH_TIMEOUT(estado(u"?linea=2"_s).value(u"peso"_s).toDouble(), 4321.0, kEspera);
        QTRY_COMPARE_WITH_TIMEOUT(estado({}).value(u"peso"_s).toDouble(), 1234.0, kEspera);
        // In stand-by, both.
        QCOMPARE(resumenDe(estado({})), (QVariantList{1, nombre1, u"Detenida"_s, 1234.0, true}));
        QCOMPARE(resumenDe(estado(u"?linea=1"_s)), (QVariantList{1, nombre1, u"Detenida"_s, 1234.0, true}));
        QCOMPARE(resumenDe(estado(u"?linea=2"_s)), (QVariantList{2, nombre2, u"Detenida"_s, 4321.0, true}));
        const Respuesta r = pide(get(u"/api/lineas"_s, c));
        QCOMPARE(r.cab.value("content-type"), Puerta::kJson);
        QVariantList vistas;
        for (const QJsonValue& l : jsonDe(r).value(u"lineas"_s).toArray())
            vistas << QVariant(resumenDe(l.toObject()) << l[u"textos"_s][u"peso"_s].toString());
        QCOMPARE(vistas, (QVariantList{QVariantList{1, nombre1, u"Detenida"_s, 1234.0, true, u"1234"_s},
                                       QVariantList{2, nombre2, u"Detenida"_s, 4321.0, true, u"4321"_s}}));
        // Names reach the page only as data of the live messages, never in its markup.
        const Respuesta pagina = pide(get(u"/estacion?linea=2"_s, c));
        QCOMPARE(pagina.estado, 200);
        QVERIFY(!pagina.cuerpo.contains("alert(1)") && !pagina.cuerpo.contains("Tolva"));

        // A live page on line 2: the lines first, then its line's state and trend.
        const auto ws = abreWs(c, u"?linea=2"_s);
        QTRY_VERIFY_WITH_TIMEOUT(ws->recibidos.size() >= 2, kEspera);
        const QJsonObject primero = mensajeDe(ws->recibidos.at(0));
        QCOMPARE(primero.value(u"tipo"_s).toString(), u"lineas"_s);
        QStringList nombres;
        for (const QJsonValue& l : primero.value(u"lineas"_s).toArray())
            nombres << l[u"nombre"_s].toString();
        QCOMPARE(nombres, (QStringList{nombre1, nombre2}));
        const QJsonObject segundo = mensajeDe(ws->recibidos.at(1));
        QCOMPARE(resumenDe(segundo.value(u"estado"_s).toObject()), (QVariantList{2, nombre2, u"Detenida"_s, 4321.0, true}));
        QVERIFY(!segundo.value(u"tendencia"_s).toArray().isEmpty());
        for (const QJsonValue& p : segundo.value(u"tendencia"_s).toArray())
            QCOMPARE(p[1].toDouble(), 4321.0);
        // Line 1's weight changes: the page hears it as line 1's summary.
        b.ind(1).setValor32(Indicador::kPeso, 1500);
        const auto resumen1 = [&] {
            for (const QString& m : std::as_const(ws->recibidos)) {
                const QJsonObject o = mensajeDe(m);
                if (o[u"tipo"_s] == u"resumen"_s && o[u"linea"_s] == 1 && o[u"resumen"_s][u"peso"_s] == 1500)
                    return resumenDe(o[u"resumen"_s].toObject());
            }
            return QVariantList();
        };
        QTRY_COMPARE_WITH_TIMEOUT(resumen1(), (QVariantList{1, nombre1, u"Detenida"_s, 1500.0, true}), kEspera);
        // Line 2's station closes: its page says so; line 1 goes on.
        QVERIFY(b.cierra(2));
        const auto cerrada = [&] {
            return std::any_of(ws->recibidos.cbegin(), ws->recibidos.cend(), [](const QString& m) {
                return estadoDe(m).value(u"motivo"_s) == u"Estación cerrada"_s;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(cerrada(), kEspera);
        // Every state the page got was its own line's.
        int estados = 0;
        for (const QString& m : std::as_const(ws->recibidos)) {
            const QJsonObject o = mensajeDe(m);
            if (o[u"tipo"_s] == u"estado"_s) {
                ++estados;
                QCOMPARE((std::pair(o[u"linea"_s].toInt(), o[u"estado"_s][u"peso"_s].toDouble())), std::pair(2, 4321.0));
            }
        }
        QVERIFY(estados >= 2);
        QCOMPARE(resumenDe(estado(u"?linea=2"_s)), (QVariantList{2, nombre2, u"Cerrada"_s, 4321.0, false}));
        QCOMPARE(resumenDe(estado({})), (QVariantList{1, nombre1, u"Detenida"_s, 1500.0, true}));
        // A page on line 1 (the old address) gets line 1's state after the lines.
        const auto ws1 = abreWs(c);
        QTRY_VERIFY_WITH_TIMEOUT(ws1->recibidos.size() >= 2, kEspera);
        QCOMPARE(mensajeDe(ws1->recibidos.at(0)).value(u"tipo"_s).toString(), u"lineas"_s);
        QCOMPARE(resumenDe(estadoDe(ws1->recibidos.at(1))), (QVariantList{1, nombre1, u"Detenida"_s, 1500.0, true}));
    }

    // Each line has its own watch, trend and close.
    void vigenciaPorLinea()
    {
        QVERIFY(guarda({{u"Comunicacion_2"_s, u"1"_s}}));
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const auto ws = abreWs(c, u"?linea=2"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 2, kEspera);
        const auto linea = [&](int n) { return jsonDe(pide(get(u"/api/estado?linea=%1"_s.arg(n), c))); };
        Reloj::detiene(true);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 20}, 0, {}), 2);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 10}, 0, {}), 1);
        QTRY_COMPARE_WITH_TIMEOUT(linea(1).value(u"peso"_s).toDouble(), 10.0, kEspera);
        Reloj::adelanta(2000);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 11}, 0, {}), 1);
        QTRY_COMPARE_WITH_TIMEOUT(linea(1).value(u"peso"_s).toDouble(), 11.0, kEspera);
        // Line 2 has gone 3.2 s without a poll, line 1 1.2 s.
        Reloj::adelanta(1200);
        const auto vieja = [&] {
            for (const QString& m : std::as_const(ws->recibidos)) {
                const QJsonObject e = estadoDe(m);
                if (e[u"linea"_s] == 2 && e[u"peso"_s] == 20 && e[u"vigente"_s] == false)
                    return e[u"motivo"_s].toString() + u' ' + e[u"marcha"_s].toString();
            }
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(vieja(), u"Sin respuesta del indicador Falla"_s, kEspera);
        QCOMPARE(linea(1).value(u"vigente"_s).toBool(), true);
        const QJsonArray lineas = jsonDe(pide(get(u"/api/lineas"_s, c))).value(u"lineas"_s).toArray();
        QCOMPARE((QVariantList{resumenDe(lineas.at(0).toObject()), resumenDe(lineas.at(1).toObject())}),
                 (QVariantList{QVariantList{1, u"Línea 1"_s, u"En marcha"_s, 11.0, true},
                               QVariantList{2, u"Línea 2"_s, u"Falla"_s, 20.0, false}}));
        // A page opened now on line 1 gets line 1's trend only.
        const auto otra = abreWs(c, u"?linea=1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(otra->recibidos.size(), 2, kEspera);
        QVariantList tendencia;
        for (const QJsonValue& p : mensajeDe(otra->recibidos.at(1)).value(u"tendencia"_s).toArray())
            tendencia << p[1].toDouble();
        QCOMPARE(tendencia, (QVariantList{10.0, 11.0}));
        // Line 1's station closes; line 2 is not touched.
        m_web->estacionCerrada(1);
        QTRY_COMPARE_WITH_TIMEOUT(linea(1).value(u"motivo"_s).toString(), u"Estación cerrada"_s, kEspera);
        QCOMPARE(linea(2).value(u"motivo"_s).toString(), u"Sin respuesta del indicador"_s);
    }

    // The line a request names: anything but the number of a line of the
    // settings is refused with a Spanish message, by the API, the page and
    // the live page alike.
    void lineaHostil()
    {
        QVERIFY(guarda({{u"Comunicacion_2"_s, u"1"_s}, {u"Nombre_2"_s, u"Tolva B"_s}}));
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const QString rango = u"El parámetro «linea» debe ser un número de línea, de 1 a 16."_s;
        const QList<std::tuple<QString, int, QString>> casos = {
            {u"linea=2"_s, 200, {}},
            {u"linea=02"_s, 200, {}},
            {u"otra=3"_s, 200, {}},
            {u"linea=3"_s, 404, u"No existe la línea 3."_s},
            {u"linea=16"_s, 404, u"No existe la línea 16."_s},
            {u"linea=abc"_s, 400, rango},
            {u"linea=-1"_s, 400, rango},
            {u"linea=%2B2"_s, 400, rango},
            {u"linea=+2"_s, 400, rango},
            {u"linea=2+"_s, 400, rango},
            {u"linea=1.0"_s, 400, rango},
            {u"linea=0x2"_s, 400, rango},
            {u"linea="_s, 400, rango},
            {u"linea"_s, 400, rango},
            {u"linea=0"_s, 400, rango},
            {u"linea=17"_s, 400, rango},
            {u"linea=99999999999999999999"_s, 400, rango},
            {u"linea=%EF%BC%92"_s, 400, rango},
            {u"linea=2%00"_s, 400, rango},
            {u"linea=%3Cscript%3Ealert(1)%3C%2Fscript%3E"_s, 400, rango},
            {u"linea=2&linea=2"_s, 400, u"El parámetro «linea» va una sola vez."_s},
            {u"linea=1&linea=3"_s, 400, u"El parámetro «linea» va una sola vez."_s},
        };
        for (const auto& [consulta, estado, mensaje] : casos) {
            const Respuesta api = pide(get(u"/api/estado?"_s + consulta, c));
            QVERIFY2(api.estado == estado, qPrintable(consulta + u' ' + QString::number(api.estado)));
            QCOMPARE(jsonDe(api).value(u"error"_s).toString(), mensaje);
            const Respuesta pagina = pide(get(u"/estacion?"_s + consulta, c));
            QVERIFY2(pagina.estado == estado, qPrintable(consulta + u' ' + QString::number(pagina.estado)));
            if (estado != 200)
                QCOMPARE(QString::fromUtf8(pagina.cuerpo).trimmed(), mensaje);
        }
        QCOMPARE(jsonDe(pide(get(u"/api/estado?linea=02"_s, c))).value(u"nombre"_s).toString(), u"Tolva B"_s);
        // A live page of a line that is not there is closed with the reason.
        const auto ws = abreWs(c, u"?linea=3"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ws->cierre, 4004, kEspera);
        QCOMPARE(ws->motivo, u"No existe la línea 3."_s);
        QVERIFY(ws->recibidos.isEmpty());
        const auto mal = abreWs(c, u"?linea=-2"_s);
        QTRY_COMPARE_WITH_TIMEOUT(mal->cierre, 4004, kEspera);
        QVERIFY(mal->recibidos.isEmpty());
        // Without a session nothing of the lines is said.
        QCOMPARE(pide(get(u"/api/lineas"_s)).estado, 401);
        QCOMPARE(pide(get(u"/api/estado?linea=3"_s)).estado, 401);
    }

    // An Upgrade header that leads to no accepted WebSocket switches no limit
    // off: the next request on the connection is held to them, and a huge
    // body is refused before it is read, the process's memory flat.
    // What the plant channel brings is reduced to the fields and types the
    // page shows: markup stays text, anything else is dropped.
    void plantaCargaHostil()
    {
        const auto carga = [](const QByteArray& json) {
            LectorPlanta::Carga c;
            const bool ok = LectorPlanta::carga(QString::fromUtf8(json), &c);
            return std::pair{ok, c};
        };
        for (const QByteArray& malo :
             {QByteArray(), QByteArray("no json"), QByteArray("[]"), QByteArray(R"({"ms":1,"lineas":[]})"),
              QByteArray(R"({"puesto":"","ms":1,"lineas":[]})"), QByteArray(R"({"puesto":7,"ms":1,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","ms":1,"lineas":{}})"),
              R"({"puesto":")" + QByteArray(101, 'x') + R"(","ms":1,"lineas":[]})",
              // the run and its counter go together, the counter a whole number a double holds exactly
              QByteArray(R"({"puesto":"A","corrida":"r","lineas":[]})"), QByteArray(R"({"puesto":"A","n":3,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","corrida":"","n":3,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","corrida":5,"n":3,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","corrida":"r","n":1e300,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","corrida":"r","n":-1,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","corrida":"r","n":2.5,"lineas":[]})"),
              QByteArray(R"({"puesto":"A","corrida":"r","n":"3","lineas":[]})"),
              R"({"puesto":"A","corrida":")" + QByteArray(65, 'r') + R"(","n":3,"lineas":[]})"})
            QVERIFY2(!carga(malo).first, malo.constData());
        // The server's time is not read, whatever it says.
        for (const QByteArray& ms : {QByteArray("1e300"), QByteArray("-1e300"), QByteArray("\"x\"")}) {
            const auto [ok, c] = carga(R"({"puesto":"A","ms":)" + ms + R"(,"corrida":"r","n":9007199254740992,"lineas":[]})");
            QVERIFY2(ok, ms.constData());
            QCOMPARE(c.n, 9007199254740992);
        }
        const auto [ok, c] = carga(
            R"({"puesto":"<b>P</b>","nombre":"<i>Ensacado</i>","ms":1700000000123,"corrida":"abc","n":41,"lineas":[)"
            R"({"linea":2,"nombre":"<script>alert(1)</script>","peso":12.5,"decimales":1,"vigente":true,)"
            R"("marcha":{"x":1},"textos":{"peso":"<img src=x onerror=alert(1)>","lectura":5},"extra":"fuera"},)"
            R"({"linea":0},{"linea":17},{"linea":1.5},{"linea":"3"},7,)"
            R"({"linea":3,"nombre":")" + QByteArray(5000, 'n') + R"(","peso":"9","decimales":99}]})");
        QVERIFY(ok);
        QCOMPARE(c.puesto, u"<b>P</b>"_s);
        QCOMPARE(c.nombre, u"<i>Ensacado</i>"_s);
        QCOMPARE(c.corrida, u"abc"_s);
        QCOMPARE(c.n, 41);
        const QJsonArray& lineas = c.lineas;
        QCOMPARE(lineas.size(), 2);
        const QJsonObject l2 = lineas.at(0).toObject();
        QCOMPARE(l2.value(u"linea"_s).toInt(), 2);
        QCOMPARE(l2.value(u"nombre"_s).toString(), u"<script>alert(1)</script>"_s);
        QCOMPARE(l2.value(u"marcha"_s).toString(), QString()); // not text: dropped
        QCOMPARE(l2.value(u"peso"_s).toDouble(), 12.5);
        QCOMPARE(l2.value(u"textos"_s)[u"peso"_s].toString(), u"<img src=x onerror=alert(1)>"_s);
        QCOMPARE(l2.value(u"textos"_s)[u"lectura"_s].toString(), QString());
        QVERIFY(!l2.contains(u"extra"_s));
        const QJsonObject l3 = lineas.at(1).toObject();
        QCOMPARE(l3.value(u"nombre"_s).toString().size(), 200);
        QVERIFY(l3.value(u"peso"_s).isNull());
        QCOMPARE(l3.value(u"decimales"_s).toInt(), 6);
        // A publisher of an earlier version: no run, no counter.
        const auto [viejo, v] = carga(R"({"puesto":"A","ms":1,"lineas":[{"linea":1}]})");
        QVERIFY(viejo);
        QCOMPARE((std::tuple{v.corrida, v.n, v.nombre, v.lineas.size()}), (std::tuple{QString(), qint64(-1), QString(), qsizetype(1)}));
    }

    // A workstation is current while it is heard of here, by this
    // monitor's clock; each state is taken as it comes; this workstation
    // is never taken from the channel. The page shows the workstations by
    // name, this one first, and tells of each at most five times a second.
    void plantaVigencia()
    {
        VistaPlanta v(u"propio"_s, true, u"Zeta"_s);
        const QJsonArray lineas{QJsonObject{{u"linea"_s, 1}, {u"nombre"_s, u"Uno"_s}, {u"peso"_s, 10.0},
                                            {u"vigente"_s, true}, {u"decimales"_s, 1}}};
        const auto remoto = [&](const QString& quien, qint64 ahora) {
            for (const QJsonValue& p : v.planta({}, ahora).value(u"puestos"_s).toArray())
                if (p[u"puesto"_s].toString() == quien)
                    return p.toObject();
            return QJsonObject();
        };
        const auto nada = [] { return QJsonArray(); };
        const qint64 pared = QDateTime(QDate(2026, 10, 25), QTime(2, 30)).toMSecsSinceEpoch();
        v.recibe(u"propio"_s, u"Otro"_s, 0, lineas, 1000, pared);
        v.recibe(u"B"_s, {}, 2000, lineas, 10000, pared); // 2 s old when read
        QCOMPARE(v.planta({}, 10000).value(u"puestos"_s).toArray().size(), 2);
        QCOMPARE(remoto(u"propio"_s, 10000)[u"nombre"_s].toString(), u"Zeta"_s);
        QCOMPARE(remoto(u"B"_s, 10000)[u"nombre"_s].toString(), u"B"_s); // no name: its identity
        // Since when, by this machine's clock less the age, with its offset.
        QCOMPARE(QDateTime::fromString(remoto(u"B"_s, 10000)[u"visto"_s].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
                 pared - 2000);
        QVERIFY(remoto(u"B"_s, 10000)[u"visto"_s].toString().contains(QRegularExpression(u"([+-]\\d\\d:\\d\\d|Z)$"_s)));
        QVERIFY(remoto(u"B"_s, 10000 + VistaPlanta::kVencidoMs - 2000)[u"vigente"_s].toBool());
        v.vigila(10000 + VistaPlanta::kVencidoMs - 2000);
        QCOMPARE(v.tomaCambios(nada, 0).size(), 1); // B; this workstation's own come from its stations
        const qint64 tarde = 10000 + VistaPlanta::kVencidoMs - 2000 + 1;
        v.vigila(tarde);
        QVERIFY(v.hayCambios());
        const QJsonArray cambios = v.tomaCambios(nada, tarde);
        QCOMPARE(cambios.size(), 1);
        const QJsonObject b = cambios.at(0).toObject();
        QVERIFY(!b[u"vigente"_s].toBool());
        const QJsonObject l = b[u"lineas"_s][0].toObject();
        QVERIFY(!l[u"vigente"_s].toBool());
        QCOMPARE(l[u"motivo"_s].toString(),
                 u"Sin noticias desde "_s + FechaHora::fechaHora(QDateTime::fromMSecsSinceEpoch(pared - 2000)));
        QCOMPARE(l[u"peso"_s].toDouble(), 10.0); // what it last said stays
        // A row read again, older by its age than what was heard: it takes nothing away.
        v.recibe(u"B"_s, u"Báscula"_s, 60000, QJsonArray{QJsonObject{{u"linea"_s, 1}, {u"peso"_s, 11.0}}}, tarde, pared);
        QVERIFY(!remoto(u"B"_s, tarde)[u"vigente"_s].toBool());
        QCOMPARE(remoto(u"B"_s, tarde)[u"lineas"_s][0][u"peso"_s].toDouble(), 11.0);
        // Any state that comes is the newest: current again, named now.
        v.recibe(u"B"_s, {}, 0, QJsonArray{QJsonObject{{u"linea"_s, 1}, {u"peso"_s, 12.0}}}, tarde, pared);
        QVERIFY(remoto(u"B"_s, tarde)[u"vigente"_s].toBool());
        QCOMPARE(remoto(u"B"_s, tarde)[u"lineas"_s][0][u"peso"_s].toDouble(), 12.0);
        QCOMPARE(remoto(u"B"_s, tarde)[u"nombre"_s].toString(), u"Báscula"_s);
        // Today's figures: line 1 of B, a batch on a line of nobody known is not shown.
        v.setTotales({QJsonObject{{u"puesto"_s, u"B"_s}, {u"linea"_s, 1}, {u"lotes"_s, 3}, {u"kilos"_s, 1234.5},
                                  {u"ultimo"_s, QJsonObject{{u"ticket"_s, 77.0}, {u"peso"_s, 400.25}}}},
                      QJsonObject{{u"puesto"_s, u"C"_s}, {u"linea"_s, 1}, {u"lotes"_s, 1}, {u"kilos"_s, 1.0}}});
        const QJsonObject t = remoto(u"B"_s, tarde)[u"lineas"_s][0].toObject();
        QCOMPARE(t[u"hoy"_s][u"lotes"_s].toInt(), 3);
        QCOMPARE(t[u"ultimo"_s][u"ticket"_s].toInt(), 77);
        QCOMPARE(v.planta({}, tarde).value(u"puestos"_s).toArray().size(), 2);

        // By name whatever the case and the accents, then by identity; this workstation first.
        for (const auto& [id, nombre] : {std::pair{u"c1"_s, u"ávila"_s}, {u"a9"_s, u"Burgos"_s}, {u"a1"_s, u"burgos"_s},
                                          {u"z0"_s, QString()}})
            v.recibe(id, nombre, 0, lineas, tarde, pared);
        QStringList orden;
        for (const QJsonValue& p : v.planta({}, tarde).value(u"puestos"_s).toArray())
            orden.append(p[u"puesto"_s].toString());
        QCOMPARE(orden, (QStringList{u"propio"_s, u"c1"_s, u"B"_s, u"a1"_s, u"a9"_s, u"z0"_s}));

        // Told five times in any second, a sixth change waits for the first to be a second old.
        v.olvidaCambios();
        qint64 ahora = tarde + 10000;
        for (int i = 0; i < VistaPlanta::kEmpujesPorSegundo; ++i, ahora += 10) {
            v.recibe(u"B"_s, {}, 0, lineas, ahora, pared);
            QCOMPARE(v.proximo(ahora), 0);
            QCOMPARE(v.tomaCambios(nada, ahora).size(), 1);
        }
        v.recibe(u"B"_s, {}, 0, lineas, ahora, pared);
        v.recibe(u"c1"_s, {}, 0, lineas, ahora, pared);
        QCOMPARE(v.proximo(ahora), 0); // c1 may
        QCOMPARE(v.tomaCambios(nada, ahora).at(0)[u"puesto"_s].toString(), u"c1"_s);
        QCOMPARE(v.proximo(ahora), 1000 - 10 * VistaPlanta::kEmpujesPorSegundo);
        QVERIFY(v.tomaCambios(nada, ahora + 1000 - 10 * VistaPlanta::kEmpujesPorSegundo - 1).isEmpty());
        QCOMPARE(v.tomaCambios(nada, ahora + 1000 - 10 * VistaPlanta::kEmpujesPorSegundo).size(), 1);
        QCOMPARE(v.proximo(ahora + 1000), -1);
    }

    // With SQLite the plant is this workstation: its lines from the settings
    // and today's batches of its own rows only.
    void plantaLocal()
    {
        const QString propio = Puesto::de(m_inst->path());
        QVERIFY(!propio.isEmpty());
        {
            CDatos db;
            QVERIFY(db.AbrirBase(Programa::DataCSReporte));
            const QDate hoy = QDate::currentDate();
            for (const auto& [puesto, linea, peso] : {std::tuple{propio, 1, 100.0}, {propio, 1, 50.5},
                                                      {u"otro"_s, 1, 999.0}})
                QVERIFY(db.Ejecuta(u"INSERT INTO %1 (AUX1, TOTAL, PESO, FECHA, HORA, PUESTO, LINEA) "
                                   "VALUES ('x', 1, ?, ?, ?, ?, ?)"_s.arg(Programa::DataTbReporte),
                                   {peso, hoy, QTime(10, 0), puesto, linea}));
        }
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        // Read again every few seconds.
        QTRY_COMPARE_WITH_TIMEOUT(
            jsonDe(pide(get(u"/api/planta"_s, c)))[u"puestos"_s][0][u"lineas"_s][0][u"hoy"_s][u"lotes"_s].toInt(), 2,
            kEspera);
        const QJsonObject o = jsonDe(pide(get(u"/api/planta"_s, c)));
        QVERIFY(!o[u"compartida"_s].toBool());
        QCOMPARE(o[u"puesto"_s].toString(), propio);
        const QJsonArray puestos = o[u"puestos"_s].toArray();
        QCOMPARE(puestos.size(), 1);
        QVERIFY(puestos.at(0)[u"propio"_s].toBool());
        const QJsonObject l = puestos.at(0)[u"lineas"_s][0].toObject();
        QCOMPARE(l[u"linea"_s].toInt(), 1);
        QCOMPARE(l[u"hoy"_s][u"lotes"_s].toInt(), 2);
        QCOMPARE(l[u"hoy"_s][u"kilos"_s].toDouble(), 150.5);
        QCOMPARE(l[u"ultimo"_s][u"peso"_s].toDouble(), 50.5);
        QCOMPARE(pide(get(u"/planta"_s, c)).estado, 200);
        // Read-only, and nothing without a session.
        QCOMPARE(pide(get(u"/api/planta"_s)).estado, 401);
        QVERIFY(pide(post(u"/api/planta"_s, "x=1", "Cookie: " + c + "\r\n")).estado >= 400);
        auto ws = abreWs({}, {}, u"/ws/planta"_s);
        QTRY_VERIFY_WITH_TIMEOUT(ws->cierre >= 0, kEspera);
        QVERIFY(ws->recibidos.isEmpty());
    }

    // On a shared PostgreSQL database another workstation's lines come
    // through the plant channel as it publishes them; they go stale when it
    // stops, and come back when it starts again. The database going away
    // costs the publisher nothing, and everything is current again after.
    void plantaCompartida()
    {
        const QString pg = conexionPostgres();
        if (pg.isEmpty())
            QSKIP("Sin servidor PostgreSQL (TOLVEX_TEST_PG)");
        prepara(pg);
        const QString otro = u"otro-"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString hostil = u"<script>alert(\"x\")</script> 'Tolva' ñ"_s;
        Contexto ctx = Contexto::programa();
        // Its rows go with it, however the test ends (after the publisher, declared below).
        const auto limpia = qScopeGuard([&] {
            CDatos db;
            if (db.AbrirBase(pg))
                db.Ejecuta(u"DELETE FROM Planta WHERE PUESTO = ?"_s, {otro});
        });
        const auto publicador = [&] {
            auto p = std::make_unique<PublicadorPlanta>(ctx, otro);
            p->setLineas({Linea{1, u"Uno"_s}, Linea{2, hostil}});
            return p;
        };
        const auto estado = [](double peso, bool conectado = true) {
            EstadoEstacion e;
            e.abierta = true;
            e.conectado = conectado;
            e.instante = QDateTime::currentDateTime();
            e.Peso = peso;
            e.textoModo = u"STD. BY"_s;
            e.standBy = true;
            return e;
        };
        auto pub = publicador();
        pub->publica(Linea{2, hostil}, estado(4321));
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const auto suyo = [&]() -> QJsonObject {
            for (const QJsonValue& p : jsonDe(pide(get(u"/api/planta"_s, c)))[u"puestos"_s].toArray())
                if (p[u"puesto"_s].toString() == otro)
                    return p.toObject();
            return {};
        };
        const auto linea2 = [&] { return suyo()[u"lineas"_s][1].toObject(); };
        QTRY_COMPARE_WITH_TIMEOUT(linea2()[u"peso"_s].toDouble(), 4321.0, kEspera);
        QCOMPARE(linea2()[u"nombre"_s].toString(), hostil);
        QVERIFY(suyo()[u"vigente"_s].toBool());
        QVERIFY(!suyo()[u"propio"_s].toBool());
        QCOMPARE(suyo()[u"lineas"_s][0][u"marcha"_s].toString(), u"Cerrada"_s);
        // Its batches of today, from the shared reports table.
        {
            CDatos db;
            QVERIFY(db.AbrirBase(pg));
            QVERIFY(db.Ejecuta(u"INSERT INTO %1 (TICKET, AUX1, TOTAL, PESO, FECHA, HORA, PUESTO, LINEA) "
                               "VALUES (900001, 'x', 1, 812.5, ?, ?, ?, 2)"_s.arg(Programa::DataTbReporte),
                               {QDate::currentDate(), QTime(9, 30), otro}));
        }
        QTRY_COMPARE_WITH_TIMEOUT(linea2()[u"hoy"_s][u"lotes"_s].toInt(), 1, kEspera);
        QCOMPARE(linea2()[u"hoy"_s][u"kilos"_s].toDouble(), 812.5);
        QCOMPARE(linea2()[u"ultimo"_s][u"ticket"_s].toInt(), 900001);
        QCOMPARE(linea2()[u"ultimo"_s][u"hora"_s].toString(), FechaHora::hora(QTime(9, 30)));
        QVERIFY(suyo()[u"lineas"_s][0][u"ultimo"_s].isNull());

        // A plant page gets the whole plant, then what changes.
        auto ws = abreWs(c, {}, u"/ws/planta"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!ws->recibidos.isEmpty(), kEspera);
        QCOMPARE(mensajeDe(ws->recibidos.first())[u"tipo"_s].toString(), u"planta"_s);
        pub->publica(Linea{2, hostil}, estado(555));
        const auto vistoEnPagina = [&](double peso) {
            for (const QString& m : std::as_const(ws->recibidos))
                for (const QJsonValue& p : mensajeDe(m)[u"puestos"_s].toArray())
                    if (p[u"puesto"_s].toString() == otro && p[u"lineas"_s][1][u"peso"_s].toDouble() == peso)
                        return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(vistoEnPagina(555), kEspera);
        // Nothing changes for longer than a workstation may stay unheard of:
        // it is still current (it keeps saying so).
        QTest::qWait(VistaPlanta::kVencidoMs + 2000);
        QVERIFY(suyo()[u"vigente"_s].toBool());

        // Publishing never waits on the database: with the plant table
        // locked, states keep being taken, and only the last is written.
        {
            CDatos cerrojo;
            QVERIFY(cerrojo.AbrirBase(pg));
            QVERIFY(cerrojo.IniciaTransaccion());
            QVERIFY(cerrojo.Ejecuta(u"LOCK TABLE Planta IN ACCESS EXCLUSIVE MODE"_s));
            const qint64 antes = pub->cuenta().sentencias;
            for (int i = 1; i <= 2000; ++i)
                pub->publica(Linea{2, hostil}, estado(10000 + i));
            QTest::qWait(1000);
            QVERIFY(cerrojo.Deshace());
            QTRY_COMPARE_WITH_TIMEOUT(linea2()[u"peso"_s].toDouble(), 12000.0, kEspera);
            QVERIFY2(pub->cuenta().sentencias - antes < 50, "los estados se encolaron");
        }

        // The workstation stops: stale, with what it last said.
        pub.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!suyo()[u"vigente"_s].toBool(), kEspera);
        QVERIFY(linea2()[u"motivo"_s].toString().startsWith(u"Sin noticias desde "_s));
        QTRY_VERIFY_WITH_TIMEOUT(!mensajeDe(ws->recibidos.last())[u"puestos"_s][0][u"vigente"_s].toBool(), kEspera);
        // It starts again: current without a new page.
        pub = publicador();
        pub->publica(Linea{2, hostil}, estado(777));
        QTRY_VERIFY_WITH_TIMEOUT(suyo()[u"vigente"_s].toBool() && linea2()[u"peso"_s].toDouble() == 777.0, kEspera);
        QTRY_VERIFY_WITH_TIMEOUT(vistoEnPagina(777), kEspera);

        // The database refuses connections and drops the open ones.
        const ConnectionString cs = ConnectionString::parse(pg, {});
        const auto admite = [&](bool si) {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QPSQL"_s, u"corte"_s);
            db.setHostName(cs.host);
            db.setPort(cs.port);
            db.setDatabaseName(u"postgres"_s);
            db.setUserName(cs.user);
            db.setPassword(cs.password);
            bool ok = db.open();
            {
                QSqlQuery q(db);
                ok = ok && q.exec(u"ALTER DATABASE \"%1\" ALLOW_CONNECTIONS %2"_s.arg(cs.database, si ? u"true"_s : u"false"_s));
                if (!si)
                    ok = ok && q.exec(u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                                      "AND pid <> pg_backend_pid()"_s.arg(cs.database));
            }
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(u"corte"_s);
            return ok;
        };
        QVERIFY(admite(false));
        const auto restablece = qScopeGuard([&] { admite(true); });
        for (int i = 0; i < 100; ++i)
            pub->publica(Linea{2, hostil}, estado(20000 + i));
        QTRY_VERIFY_WITH_TIMEOUT(!mensajeDe(ws->recibidos.last())[u"base"_s].toBool(), kEspera);
        QTRY_VERIFY_WITH_TIMEOUT(!suyo()[u"vigente"_s].toBool(), kEspera);
        QVERIFY(!jsonDe(pide(get(u"/api/planta"_s, c)))[u"base"_s].toBool());
        QVERIFY(admite(true));
        QTRY_VERIFY_WITH_TIMEOUT(jsonDe(pide(get(u"/api/planta"_s, c)))[u"base"_s].toBool(), kEspera);
        QTRY_VERIFY_WITH_TIMEOUT(suyo()[u"vigente"_s].toBool() && linea2()[u"peso"_s].toDouble() == 20099.0, kEspera);
        QTRY_VERIFY_WITH_TIMEOUT(vistoEnPagina(20099), kEspera);
        QVERIFY(pub->cuenta().fallos > 0);
    }

    // The handshake as Firefox sends it ("Connection: keep-alive, Upgrade",
    // its own headers) on a signed-in session: both live pages open and get
    // their first state.
    void webSocketComoFirefox()
    {
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        for (const auto& [ruta, tipo] : {std::pair{"/ws/estado", "estado"}, std::pair{"/ws/planta", "planta"}}) {
            auto s = conecta();
            QVERIFY(s);
            const QByteArray host = "127.0.0.1:" + QByteArray::number(m_puerto);
            s->write(QByteArray("GET ") + ruta + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
                     "Accept: */*\r\nAccept-Language: es-ES,es;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
                     "Accept-Encoding: gzip, deflate, br\r\nSec-WebSocket-Version: 13\r\nOrigin: http://" + host +
                     "\r\nSec-WebSocket-Extensions: permessage-deflate\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "DNT: 1\r\nConnection: keep-alive, Upgrade\r\nCookie: " + c +
                     "\r\nSec-Fetch-Dest: empty\r\nSec-Fetch-Mode: websocket\r\nSec-Fetch-Site: same-origin\r\n"
                     "Pragma: no-cache\r\nCache-Control: no-cache\r\nUpgrade: websocket\r\n\r\n");
            const Respuesta r = leeRespuesta(*s);
            QCOMPARE(r.estado, 101);
            QCOMPARE(r.cab.value("sec-websocket-accept"), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
            // One unmasked text frame: its JSON says what it is.
            QByteArray trama;
            QTRY_VERIFY_WITH_TIMEOUT((trama += s->readAll()).size() >= 4, kEspera);
            QCOMPARE(quint8(trama.at(0)), quint8(0x81));
            const int corto = quint8(trama.at(1)) & 0x7f;
            const qsizetype desde = corto == 126 ? 4 : corto == 127 ? 10 : 2;
            const qsizetype largo = corto == 126 ? (quint8(trama.at(2)) << 8 | quint8(trama.at(3))) : corto;
            QVERIFY(corto != 127);
            QTRY_VERIFY_WITH_TIMEOUT((trama += s->readAll()).size() >= desde + largo, kEspera);
            const QJsonObject m = QJsonDocument::fromJson(trama.mid(desde, largo)).object();
            QCOMPARE(m[u"tipo"_s].toString(), QString::fromLatin1(tipo));
        }
    }

    // An installer names the workstation: kept as typed (accents, quotes,
    // markup stay text), refused, with the settings file untouched, when it
    // cannot be kept as it is; tolvex-setup says which.
    void nombreDelPuesto()
    {
        const QString dir = m_inst->path();
        const QString id = Puesto::de(dir);
        QVERIFY(Puesto::nombre(dir).isEmpty());
        QFile ini(IniFile::find(dir, Config::kArchivo));
        const auto bytes = [&] {
            ini.open(QIODevice::ReadOnly);
            const QByteArray b = ini.readAll();
            ini.close();
            return b;
        };
        const QByteArray antes = bytes();
        QString error;
        for (const QString& malo : {QString(), u"   "_s, QString(Puesto::kMaxNombre + 1, u'x'), u"a\tb"_s, u"a\nb"_s,
                                    u"東京"_s}) {
            error.clear();
            QVERIFY2(!Puesto::nombra(dir, malo, &error), qPrintable(malo));
            QVERIFY(!error.isEmpty());
            QCOMPARE(bytes(), antes);
        }
        QVERIFY2(Puesto::nombra(dir, u"  Ensacado \"Norte\" <b>ñ</b>;=[x] "_s, &error), qPrintable(error));
        QCOMPARE(Puesto::nombre(dir), u"Ensacado \"Norte\" <b>ñ</b>;=[x]"_s);
        QCOMPARE(Puesto::de(dir), id);
        const QString setup = qEnvironmentVariable("TOLVEX_BIN_DIR") + u"/bin/tolvex-setup"_s;
        if (!QFileInfo(setup).isExecutable())
            QSKIP("Sin tolvex-setup (TOLVEX_BIN_DIR)");
        QCOMPARE(QProcess::execute(setup, {dir, u"--puesto-nombre"_s, u"Báscula 2"_s}), 0);
        QCOMPARE(Puesto::nombre(dir), u"Báscula 2"_s);
        QCOMPARE(QProcess::execute(setup, {dir, u"--puesto-nombre"_s, u"東京"_s}), 1);
        QCOMPARE(QProcess::execute(setup, {dir, u"--puesto-nombre"_s}), 2);
        QCOMPARE(QProcess::execute(setup, {dir, u"--lineas"_s, u"--puesto-nombre"_s, u"x"_s}), 2);
        QCOMPARE(Puesto::nombre(dir), u"Báscula 2"_s);
    }

    // The plant on a database server whose clock is not this machine's
    // (libfaketime): one that ran an hour ahead and is stepped back while a
    // workstation publishes; rows read at start with their real age; and
    // notifications anyone with the credentials sends with psql. No time
    // another machine wrote hides a later state; a forged one shows at most
    // until the workstation's next state; invented workstations are not kept.
    void plantaRelojesAjenos()
    {
        const QString faketime = u"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"_s;
        const QString psql = QStandardPaths::findExecutable(u"psql"_s);
        if (!QFile::exists(faketime) || psql.isEmpty())
            QSKIP("Sin libfaketime o sin psql");
        // The server runs as postgres when this runs as root: a directory it may enter.
        QTemporaryDir tmp;
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString reloj = tmp.filePath(u"reloj"_s);
        const auto ponReloj = [&](const QByteArray& desfase) {
            QFile f(reloj);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(desfase + "\n") > 0;
        };
        QVERIFY(ponReloj("+1h"));
        const QString pgsh = QStringLiteral(TOLVEX_FUENTES "/scripts/pg.sh");
        const QString datos = tmp.filePath(u"pg"_s);
        QProcess arranque;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"LD_PRELOAD"_s, faketime);
        env.insert(u"FAKETIME_TIMESTAMP_FILE"_s, reloj);
        env.insert(u"FAKETIME_NO_CACHE"_s, u"1"_s);
        env.insert(u"DONT_FAKE_MONOTONIC"_s, u"1"_s);
        arranque.setProcessEnvironment(env);
        arranque.start(u"sh"_s, {pgsh, u"start"_s, datos, u"0"_s});
        QVERIFY(arranque.waitForFinished(120000));
        const auto para = qScopeGuard([&] {
            m_web.reset();
            QProcess::execute(u"sh"_s, {pgsh, u"stop"_s, datos});
        });
        const QString cs = QString::fromUtf8(arranque.readAllStandardOutput()).trimmed().split(u'\n').last();
        QVERIFY2(arranque.exitCode() == 0 && cs.startsWith(u"Driver="_s), arranque.readAllStandardError().constData());
        const ConnectionString con = ConnectionString::parse(cs, {});
        const auto sql = [&](const QString& sentencia) {
            QProcess p;
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.remove(u"LD_PRELOAD"_s);
            p.setProcessEnvironment(e);
            p.start(psql, {u"-X"_s, u"-q"_s, u"-A"_s, u"-t"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-h"_s, con.host, u"-p"_s,
                           QString::number(con.port), u"-U"_s, con.user, u"-d"_s, con.database, u"-c"_s, sentencia});
            p.waitForFinished(60000);
            if (p.exitCode() != 0)
                qWarning() << sentencia << p.readAllStandardError();
            return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : u"<fallo>"_s;
        };
        const auto desfaseMs = [&] {
            return sql(u"SELECT floor(extract(epoch FROM now()) * 1000)"_s).toLongLong() - QDateTime::currentMSecsSinceEpoch();
        };
        QVERIFY2(desfaseMs() > 50 * 60 * 1000, "libfaketime no adelantó el reloj del servidor");

        // Rows left before this monitor starts: one 10 minutes old, one whose state is not JSON.
        {
            CDatos db;
            QVERIFY(db.AbrirBase(cs));
            QVERIFY(Schema::creaPlanta(db, nullptr));
            QVERIFY(db.Ejecuta(u"INSERT INTO Planta (PUESTO, LINEA, ESTADO, VISTO) VALUES "
                               "('viejo', 1, ?, now() - interval '10 minutes'), ('basura', 1, 'no json', now())"_s,
                               {uR"({"linea":1,"peso":55,"vigente":true,"corrida":"c","n":4,"nombrePuesto":"Molino"})"_s}));
        }
        prepara(cs);
        const QString otro = u"otro"_s;
        Contexto ctx = Contexto::programa();
        auto pub = std::make_unique<PublicadorPlanta>(ctx, otro);
        pub->setLineas({Linea{1, u"Uno"_s}});
        const auto publica = [&](double peso) {
            EstadoEstacion e;
            e.abierta = true;
            e.conectado = true;
            e.instante = QDateTime::currentDateTime();
            e.Peso = peso;
            pub->publica(Linea{1, u"Uno"_s}, e);
        };
        publica(100);
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const auto puestos = [&] { return jsonDe(pide(get(u"/api/planta"_s, c)))[u"puestos"_s].toArray(); };
        const auto suyo = [&](const QString& quien) -> QJsonObject {
            for (const QJsonValue& p : puestos())
                if (p[u"puesto"_s].toString() == quien)
                    return p.toObject();
            return {};
        };
        const auto muestra = [&](double peso) {
            const QJsonObject o = suyo(otro);
            return o[u"vigente"_s].toBool() && o[u"lineas"_s][0][u"peso"_s].toDouble() == peso;
        };
        QTRY_VERIFY_WITH_TIMEOUT(muestra(100), kEspera);
        // Read at start with its real age: stale, since ten minutes ago by this machine's clock.
        const QJsonObject viejo = suyo(u"viejo"_s);
        QVERIFY(!viejo[u"vigente"_s].toBool());
        QCOMPARE(viejo[u"nombre"_s].toString(), u"Molino"_s);
        const qint64 hace = QDateTime::currentMSecsSinceEpoch() -
                            QDateTime::fromString(viejo[u"visto"_s].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
        QVERIFY2(hace > 9 * 60 * 1000 && hace < 11 * 60 * 1000, qPrintable(viejo[u"visto"_s].toString()));
        QVERIFY(viejo[u"lineas"_s][0][u"motivo"_s].toString().startsWith(u"Sin noticias desde "_s));
        QVERIFY(suyo(u"basura"_s).isEmpty());

        // The server's clock steps back an hour: every later state is shown,
        // and the workstation stays current for longer than it could go unheard.
        QVERIFY(ponReloj("+0"));
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(desfaseMs()) < 5 * 60 * 1000, kEspera);
        publica(200);
        QTRY_VERIFY_WITH_TIMEOUT(muestra(200), kEspera);
        for (QElapsedTimer t; !t.isValid() || t.elapsed() < VistaPlanta::kVencidoMs + 2000; QTest::qWait(250)) {
            if (!t.isValid())
                t.start();
            QVERIFY2(muestra(200), "el puesto quedó sin noticias tras el paso atrás del reloj del servidor");
        }

        // Forged: stamped in 2100 (a payload of an earlier version), of the
        // workstation's own run with the highest counter, of a new run. Each
        // shows until the workstation's next state, which is shown.
        const QString corrida = sql(u"SELECT ESTADO::json->>'corrida' FROM Planta WHERE PUESTO = 'otro'"_s);
        QVERIFY(!corrida.isEmpty() && corrida != u"<fallo>");
        const QString linea = uR"("lineas":[{"linea":1,"nombre":"Uno","peso":%1,"vigente":true}])"_s;
        int k = 0;
        for (const QString& forjado :
             {uR"({"puesto":"otro","ms":4102444800000,)"_s + linea.arg(999),
              uR"({"puesto":"otro","corrida":"%1","n":9007199254740992,)"_s.arg(corrida) + linea.arg(998),
              uR"({"puesto":"otro","corrida":"forjada","n":0,"ms":4102444800000,)"_s + linea.arg(997)}) {
            QCOMPARE(sql(u"SELECT pg_notify('tolvex_planta', $f$%1}$f$)"_s.arg(forjado)), QString());
            QTRY_VERIFY2_WITH_TIMEOUT(muestra(999 - k), qPrintable(forjado), kEspera);
            publica(300 + k);
            QTRY_VERIFY2_WITH_TIMEOUT(muestra(300 + k), qPrintable(forjado), kEspera);
            ++k;
        }
        // Through a reconnection (the server drops every connection), and on.
        QVERIFY(sql(u"SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid()"_s) != u"<fallo>");
        publica(400);
        QTRY_VERIFY_WITH_TIMEOUT(muestra(400), kEspera);
        QVERIFY(jsonDe(pide(get(u"/api/planta"_s, c)))[u"base"_s].toBool());
        // A row forged with the run's highest counter, read at the next
        // connection: shown until the workstation's next state.
        QVERIFY(sql(uR"(UPDATE Planta SET ESTADO = jsonb_set(jsonb_set(ESTADO::jsonb, '{n}', '9007199254740992'),
                        '{peso}', '996')::text WHERE PUESTO = 'otro';
                        SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity
                        WHERE datname = current_database() AND pid <> pg_backend_pid())"_s) != u"<fallo>");
        QTRY_COMPARE_WITH_TIMEOUT(suyo(otro)[u"lineas"_s][0][u"peso"_s].toDouble(), 996.0, kEspera);
        publica(401);
        QTRY_VERIFY_WITH_TIMEOUT(muestra(401), kEspera);

        // 300 invented workstations: none kept; what the real one says next is shown.
        QCOMPARE(sql(uR"(SELECT count(pg_notify('tolvex_planta', json_build_object('puesto', 'inventado-' || i,
                         'corrida', 'x', 'n', i, 'lineas', json_build_array(json_build_object('linea', 1, 'peso', i)))::text))
                         FROM generate_series(1, 300) AS i)"_s),
                 u"300"_s);
        publica(500);
        QTRY_VERIFY_WITH_TIMEOUT(muestra(500), kEspera);
        QStringList ids;
        for (const QJsonValue& p : puestos())
            ids.append(p[u"puesto"_s].toString());
        QCOMPARE(ids, (QStringList{Puesto::de(m_inst->path()), u"viejo"_s, otro}));
    }

    void limitesTrasUpgrade()
    {
        const auto memoria = [] { // VmRSS, kB
            const QByteArray st = leeArchivo(u"/proc/self/status"_s);
            const qsizetype i = st.indexOf("VmRSS:");
            return st.mid(i + 6, st.indexOf('\n', i) - i - 6).trimmed().split(' ').value(0).toLongLong();
        };
        for (const QByteArray& upgrade : {QByteArray("Upgrade: foo\r\n"), QByteArray("Upgrade: websocket\r\n")}) {
            const auto s = conecta();
            QVERIFY(s);
            s->write(get(u"/ingreso"_s, {}, upgrade));
            QCOMPARE(leeRespuesta(*s).estado, 200);
            s->write("GET /ingreso HTTP/1.1\r\nHost: x\r\nX-Relleno: " + QByteArray(100 * 1024, 'b') + "\r\n\r\n");
            QCOMPARE(leeRespuesta(*s).estado, 431);

            const auto t = conecta();
            t->write(get(u"/ingreso"_s, {}, upgrade));
            QCOMPARE(leeRespuesta(*t).estado, 200);
            const qint64 antes = memoria();
            t->write("POST /ingreso HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-Length: " + QByteArray::number(400LL << 20) + "\r\n\r\n");
            // Up to 64 MiB of it while the server lets it in, never more than 1 MiB waiting here.
            const QByteArray trozo(256 * 1024, 'x');
            for (qint64 enviado = 0; enviado < (64LL << 20) && t->state() == QAbstractSocket::ConnectedState &&
                                     t->bytesAvailable() == 0;) {
                if (t->bytesToWrite() < (1 << 20))
                    enviado += t->write(trozo);
                QTest::qWait(1);
            }
            QCOMPARE(leeRespuesta(*t).estado, 413);
            QVERIFY2(memoria() - antes < 16 * 1024, qPrintable(QString::number(memoria() - antes)));
        }
        // Upgrade and Connection that ask for a WebSocket in a request Qt
        // takes for none: a header name that is no token, the Upgrade
        // folded into the line before, two Upgrade headers. Refused, and
        // nothing after it read.
        const QByteArray ws = "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        for (const QByteArray& extra : {"Upgrade: websocket\r\n" + ws + "Sec-WebSocket->xtensions: x\r\n",
                                        "X-A: b\r\n Upgrade: websocket\r\n" + ws,
                                        "Upgrade : websocket\r\n" + ws,
                                        "Upgrade: websocket\r\n" + ws + "Upgrade: websocket\r\n"}) {
            const auto s = conecta();
            QVERIFY(s);
            s->write(get(u"/ws/estado"_s, {}, extra));
            s->write("GET /ingreso HTTP/1.1\r\nHost: x\r\nX-Relleno: " + QByteArray(100 * 1024, 'b') + "\r\n\r\n");
            QVERIFY2(leeRespuesta(*s).estado == 400, extra.constData());
        }
    }

    // Connections are capped per address: one more is answered 503 and
    // closed. With every connection taken, the idle one that never asked
    // anything makes room, and only when all are busy is one more refused.
    // Silent and slow connections are closed, so the caps free themselves.
    void conexionesConTope()
    {
        LimitesHttp l;
        l.maxConexiones = 12;
        l.maxPorDireccion = 5;
        l.graciaMs = 60000;
        prepara({}, {}, l);
        const auto desde = [](int n) { return QHostAddress(u"127.0.0.%1"_s.arg(n)); };
        std::vector<std::unique_ptr<QTcpSocket>> abiertas;
        for (int i = 0; i < 5; ++i)
            abiertas.push_back(conecta(desde(1)));
        QTRY_COMPARE(m_web->conexiones(), 5);
        const Respuesta demas = pide(get(u"/ingreso"_s), desde(1));
        QCOMPARE(std::pair(demas.estado, demas.cab.value("retry-after")), std::pair(503, QByteArray("5")));
        QVERIFY(demas.cuerpo.contains("demasiadas conexiones"));
        QCOMPARE(pide(get(u"/ingreso"_s), desde(2)).estado, 200);
        QTRY_COMPARE(m_web->conexiones(), 5);
        for (int i = 0; i < 7; ++i)
            abiertas.push_back(conecta(desde(2 + i / 4)));
        QTRY_COMPARE(m_web->conexiones(), 12);
        // New connections may still be about to ask: none of them goes for another.
        QCOMPARE(pide(get(u"/ingreso"_s), desde(4)).estado, 503);
        // Silent for longer, one of those that never completed a request goes, not one that did.
        l.graciaMs = 0;
        prepara({}, {}, l);
        abiertas.clear();
        for (int i = 0; i < 12; ++i)
            abiertas.push_back(conecta(desde(1 + i / 4)));
        QTRY_COMPARE(m_web->conexiones(), 12);
        QVERIFY(abiertas[1]->write(get(u"/ingreso"_s)) > 0);
        QCOMPARE(leeRespuesta(*abiertas[1]).estado, 200);
        QCOMPARE(pide(get(u"/ingreso"_s), desde(4)).estado, 200);
        const auto cerrada = [&abiertas] {
            return std::find_if(abiertas.begin(), abiertas.end(), [](const auto& a) {
                return a->state() == QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_VERIFY(cerrada() != abiertas.end());
        QCOMPARE(abiertas[1]->state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE(m_web->conexiones(), 11);
        // Connections in the middle of a request are never closed for another.
        *cerrada() = conecta(desde(4));
        QTRY_COMPARE(m_web->conexiones(), 12);
        for (const auto& a : abiertas) {
            a->write("GET /ingreso HTTP/1.1\r\n");
            QVERIFY(a->waitForBytesWritten(5000));
        }
        QTest::qWait(100); // the monitor reads what is already on its sockets
        QCOMPARE(pide(get(u"/ingreso"_s), desde(5)).estado, 503);
        // The refusals leave a trace.
        QVERIFY(QString::fromLatin1(leeArchivo(m_inst->file(Diario::kLog))).contains(u"conexiones rechazadas"_s));

        l.quietoMs = 300;
        l.peticionMs = 600;
        // Long enough for a sign-in's password check (hashing) on a loaded machine.
        l.atencionMs = 5000;
        prepara({}, {}, l);
        const auto quieta = conecta();
        QVERIFY(quieta);
        const auto vivo = abreWs(ingresa(u"luis"_s, u"op"_s));
        QTRY_COMPARE_WITH_TIMEOUT(quieta->state(), QAbstractSocket::UnconnectedState, kEspera);
        // An accepted live page is no longer held to them.
        QTest::qWait(l.atencionMs + 300);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 5}, 0, {}));
        QTRY_COMPARE_WITH_TIMEOUT(vivo->recibidos.size(), 2, kEspera);
        // A request that comes a byte at a time is cut off when its time is
        // up, however often a byte arrives.
        const auto lenta = conecta();
        const QByteArray peticion = get(u"/ingreso"_s, {}, "X-Relleno: " + QByteArray(64, 'r') + "\r\n");
        qsizetype i = 0;
        for (; i < peticion.size() - 1 && lenta->state() == QAbstractSocket::ConnectedState; ++i) {
            lenta->write(peticion.mid(i, 1));
            QTest::qWait(50);
        }
        QVERIFY2(i < peticion.size() - 1, "cortada mientras seguía llegando");
        QCOMPARE(leeRespuesta(*lenta).estado, 408);
    }

    // The process's last descriptors are the station's: the monitor refuses
    // a connection that would take one, the station's files still open, and
    // the monitor serves again once connections close.
    void descriptoresDeLaEstacion()
    {
        rlimit antes{};
        QVERIFY(getrlimit(RLIMIT_NOFILE, &antes) == 0);
        const int abiertos = int(QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
        rlimit bajo = antes;
        bajo.rlim_cur = rlim_t(abiertos + LimitesHttp{}.reservaDescriptores + 8);
        QVERIFY(setrlimit(RLIMIT_NOFILE, &bajo) == 0);
        std::vector<std::unique_ptr<QTcpSocket>> abiertas;
        Respuesta rechazo;
        while (rechazo.estado == 0 && abiertas.size() < 20) {
            const int n = m_web->conexiones();
            auto s = conecta(QHostAddress(u"127.0.0.%1"_s.arg(2 + abiertas.size() / 4)));
            QVERIFY(s);
            QTRY_VERIFY(m_web->conexiones() > n || s->bytesAvailable() > 0);
            if (m_web->conexiones() > n)
                abiertas.push_back(std::move(s));
            else
                rechazo = leeRespuesta(*s);
        }
        QFile diario(m_inst->file(Diario::kJournal));
        const bool abre = diario.open(QIODevice::Append);
        setrlimit(RLIMIT_NOFILE, &antes);
        QCOMPARE(rechazo.estado, 503);
        QVERIFY(abre);
        QVERIFY(abiertas.size() >= 2);
        abiertas.clear();
        QTRY_COMPARE(m_web->conexiones(), 0);
        QCOMPARE(pide(get(u"/ingreso"_s)).estado, 200);
    }

    // Downloads are built off the window's thread, two at a time: while the
    // database keeps them waiting, one more is refused (503) and a reading
    // still reaches the live page at once.
    void descargasAparte()
    {
        const QString pg = conexionPostgres();
        if (pg.isEmpty())
            QSKIP("Sin servidor PostgreSQL (TOLVEX_TEST_PG)");
        prepara(pg);
        const QByteArray c = ingresa(QString(), u"super"_s);
        const auto ws = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, kEspera);
        // The commands table is the server's, shared by every run.
        const qint64 rechazadas = auditorias(u"Listado web"_s, u"Rechazado: otras descargas"_s);
        CDatos cerrojo;
        QVERIFY(cerrojo.AbrirBase(pg) && cerrojo.IniciaTransaccion());
        QVERIFY(cerrojo.Ejecuta(u"LOCK TABLE "_s + Programa::DataTbReporte + u" IN ACCESS EXCLUSIVE MODE"_s));
        std::vector<std::unique_ptr<QTcpSocket>> descargas;
        for (const char* r : {"/descargas/listado.pdf", "/descargas/reporte.xlsx"}) {
            descargas.push_back(conecta());
            descargas.back()->write(get(QString::fromLatin1(r), c));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_web->trabajosPendientes(), 2, kEspera);
        const Respuesta otra = pide(get(u"/descargas/listado.pdf"_s, c));
        QCOMPARE(std::pair(otra.estado, otra.cab.value("retry-after")), std::pair(503, QByteArray("10")));
        QVERIFY(jsonDe(otra).value(u"error"_s).toString().contains(u"otras descargas"_s));
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 77}, 0, {}));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 2, kEspera);
        QCOMPARE(jsonDe(pide(get(u"/api/estado"_s, c))).value(u"peso"_s).toDouble(), 77.0);
        QVERIFY(cerrojo.Deshace());
        QCOMPARE(leeRespuesta(*descargas[0]).cuerpo.left(5), QByteArray("%PDF-"));
        QCOMPARE(leeRespuesta(*descargas[1]).cuerpo.left(2), QByteArray("PK"));
        QCOMPARE(auditorias(u"Listado web"_s, u"Rechazado: otras descargas"_s), rechazadas + 1);
    }

    // A session's operator and level are read again at every request:
    // demoted, its next request loses the reports; deleted, it is signed
    // out, and its live page closes at its next sign of life.
    void nivelReleido()
    {
        const QByteArray c = ingresa(u"ana"_s, u"Clave1"_s);
        QCOMPARE(pide(get(u"/api/pesadas"_s, c)).estado, 200);
        const auto ws = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, kEspera);
        QVERIFY(cambiaOperarios(u"UPDATE %1 SET JERARQUIA = 'Operador' WHERE OPERADOR = ?"_s, {u"ana"_s}));
        QCOMPARE(pide(get(u"/api/pesadas"_s, c)).estado, 403);
        QCOMPARE(pide(get(u"/descargas/listado.pdf"_s, c)).estado, 403);
        QCOMPARE(pide(get(u"/reportes"_s, c)).estado, 403);
        QCOMPARE(jsonDe(pide(get(u"/api/sesion"_s, c))).value(u"nivel"_s).toString(), u"Operador"_s);
        QVERIFY(!pide(get(u"/estacion"_s, c)).cuerpo.contains("href=\"/reportes\""));
        QVERIFY(cambiaOperarios(u"DELETE FROM %1 WHERE OPERADOR = ?"_s, {u"ana"_s}));
        ws->ws.sendTextMessage(u"{\"tipo\":\"visible\"}"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ws->cierre, 4001, kEspera);
        QCOMPARE(pide(get(u"/api/estado"_s, c)).estado, 401);
        QCOMPARE(pide(get(u"/estacion"_s, c)).estado, 303);
    }

    // A live page that is open and showing counts as use, up to
    // Sesiones::kPantallaMs after the sign-in; then the session ends after
    // the usual idle time.
    void pantallaDePared()
    {
        const auto ws = abreWs(ingresa(u"luis"_s, u"op"_s));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, kEspera);
        int pongs = 0;
        connect(&ws->ws, &QWebSocket::pong, &ws->ws, [&pongs] { ++pongs; });
        // Frames are taken in order: the pong says the page's message was read.
        const auto visible = [&] {
            ws->ws.sendTextMessage(u"{\"tipo\":\"visible\"}"_s);
            ws->ws.ping();
            const int n = pongs;
            return QTest::qWaitFor([&] { return pongs > n; }, 10000);
        };
        for (qint64 t = 0; t < Sesiones::kPantallaMs; t += 20 * 60000) {
            QVERIFY(visible());
            Reloj::adelanta(20 * 60000);
        }
        QCOMPARE(ws->cierre, -1);
        // Past the bound the page's word no longer renews the session: 30
        // minutes after the last renewal, 20 minutes ago, it ends.
        QVERIFY(visible());
        Reloj::adelanta(9 * 60000);
        QVERIFY(visible());
        Reloj::adelanta(2 * 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ws->cierre, 4001, kEspera);
    }

    // Marks in an operator's name stay text; a long name signs in; the
    // engine's own words go to the error log, not to the client.
    void detalles()
    {
        const QString largo = QString(39, u'n') + u'ñ';
        QVERIFY(operario(u"{{MENU}}<b>x"_s, u"m"_s, u"Operador"_s));
        QVERIFY(operario(largo, u"l"_s, u"Gerencia"_s));
        const Respuesta e = pide(get(u"/estacion"_s, ingresa(u"{{MENU}}<b>x"_s, u"m"_s)));
        QVERIFY(e.cuerpo.contains("{{MENU}}&lt;b&gt;x") && !e.cuerpo.contains("href=\"/reportes\""));
        QCOMPARE(jsonDe(pide(get(u"/api/sesion"_s, ingresa(largo, u"l"_s)))).value(u"operador"_s).toString(), largo);
        const auto maxlength = QRegularExpression(u"id=\"nombre\"[^>]*maxlength=\"(\\d+)\""_s)
                                   .match(QString::fromUtf8(pide(get(u"/ingreso"_s)).cuerpo));
        QVERIFY(maxlength.hasMatch() && maxlength.captured(1).toInt() >= 255);

        const QByteArray c = ingresa(QString(), u"super"_s);
        CDatos db;
        QVERIFY(db.AbrirBase(Programa::DataCSReporte) &&
                db.Ejecuta(u"ALTER TABLE "_s + Programa::DataTbReporte + u" RENAME TO otra_tabla"_s));
        const Respuesta r = pide(get(u"/api/pesadas?aux1=x"_s, c));
        QCOMPARE(std::pair(r.estado, jsonDe(r).value(u"error"_s).toString()),
                 std::pair(503, u"No se pudo leer la base de datos."_s));
        QTRY_VERIFY(QString::fromLatin1(leeArchivo(m_inst->file(Diario::kLog))).contains(u"no such table"_s));
    }

    void lecturaVieja()
    {
        // An open station whose polls stop coming: after 3 s the page says so.
        // The program's clock stands still: only the test ages the reading.
        const auto ws = abreWs(ingresa(u"luis"_s, u"op"_s));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, kEspera);
        Reloj::detiene(true);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 10}, 0, {}));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 2, kEspera);
        Reloj::adelanta(2900);
        QTest::qWait(1100); // two rounds of the monitor's watch
        QCOMPARE(ws->recibidos.size(), 2);
        Reloj::adelanta(200);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 3, kEspera);
        const QJsonObject m = estadoDe(ws->recibidos.last());
        QVERIFY(!m.value(u"vigente"_s).toBool());
        QCOMPARE(m.value(u"motivo"_s).toString(), u"Sin respuesta del indicador"_s);
    }

    void dondeSeConfigura()
    {
        // Bound to 127.0.0.1: another loopback address finds nobody.
        QTcpSocket s;
        s.connectToHost(QHostAddress(u"127.0.0.2"_s), m_puerto);
        QVERIFY(!s.waitForConnected(3000));
        // A port already taken: a clear message and no monitor.
        ConfigWeb c = ConfigWeb::desde(QString::number(m_puerto), u"127.0.0.1"_s, {}, {}, {}, {});
        MonitorWeb otro;
        QString error;
        QVERIFY(!otro.inicia(c, &error));
        QVERIFY2(error.contains(QString::number(m_puerto)), qPrintable(error));
        // The installation writes the port into the settings file that is already there.
        Instalacion inst;
        inst.directorio = m_inst->path();
        inst.web = 8123;
        QVERIFY2(inst.ejecutar(), qPrintable(inst.error));
        const ConfigWeb l = ConfigWeb::lee();
        QCOMPARE(std::tuple(l.activo, l.error, l.puerto, l.direccion),
                 std::tuple(true, QString(), quint16(8123), QHostAddress(QHostAddress::LocalHost)));
        QVERIFY(!Programa::DataCSReporte.isEmpty());
    }

    void configuracion_data()
    {
        QTest::addColumn<QString>("puerto");
        QTest::addColumn<QString>("direccion");
        QTest::addColumn<QString>("certificado");
        QTest::addColumn<QString>("error");
        QTest::newRow("letras") << u"ochenta"_s << u""_s << u""_s << u"no es válido"_s;
        QTest::newRow("cero") << u"0"_s << u""_s << u""_s << u"no es válido"_s;
        QTest::newRow("grande") << u"70000"_s << u""_s << u""_s << u"no es válido"_s;
        QTest::newRow("dirección") << u"8080"_s << u"999.1.1.1"_s << u""_s << u"dirección"_s;
        QTest::newRow("sin certificado") << u"8080"_s << u""_s << u"no-existe.pem"_s << u"no se puede leer"_s;
    }
    void configuracion()
    {
        QFETCH(QString, puerto);
        QFETCH(QString, direccion);
        QFETCH(QString, certificado);
        QFETCH(QString, error);
        IniFile ini;
        QVERIFY(ini.load(Config::rutaArchivo()));
        ini.setValue(u"Web"_s, u"Puerto"_s, puerto + u'.');
        if (!direccion.isEmpty())
            ini.setValue(u"Web"_s, u"Direccion"_s, direccion + u'.');
        if (!certificado.isEmpty()) {
            ini.setValue(u"Web"_s, u"Certificado"_s, certificado + u'.');
            ini.setValue(u"Web"_s, u"Clave"_s, certificado + u'.');
        }
        QVERIFY(ini.save(Config::rutaArchivo()));
        QVERIFY(ConfigWeb::lee().error.contains(error));
        // The program goes on without the monitor and says why in its error log.
        QVERIFY(!Arranque::iniciaMonitor());
        QVERIFY(QString::fromLatin1(leeArchivo(m_inst->file(Diario::kLog))).contains(error));
    }

    void https()
    {
        const QString cert = m_inst->file(u"web.pem"_s), clave = m_inst->file(u"web.key"_s);
        QProcess p;
        p.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, clave,
                               u"-out"_s, cert, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            QSKIP("openssl no está disponible para crear un certificado");
        ConfigWeb c = ConfigWeb::desde(u"18160"_s, {}, u"web.pem"_s, u"web.key"_s, {}, {});
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        m_web = std::make_unique<MonitorWeb>();
        QString error;
        QVERIFY2(m_web->inicia(c, &error), qPrintable(error));
        QSslSocket s;
        s.setPeerVerifyMode(QSslSocket::VerifyNone);
        s.connectToHostEncrypted(u"127.0.0.1"_s, m_web->puerto());
        QTRY_VERIFY_WITH_TIMEOUT(s.isEncrypted(), kEspera);
        s.write(post(u"/ingreso"_s, form(QString(), u"super"_s)));
        QByteArray buf;
        QTRY_VERIFY_WITH_TIMEOUT((buf += s.readAll()).contains("\r\n\r\n"), kEspera);
        QVERIFY(buf.startsWith("HTTP/1.1 303"));
        QVERIFY(buf.contains("; Secure") && buf.contains("Strict-Transport-Security"));
        // Plain HTTP on the TLS port gets nothing.
        QVERIFY(::pide(m_web->puerto(), get(u"/ingreso"_s)).estado == 0);
    }
};

QTEST_MAIN(TstWeb)
#include "tst_web.moc"
