// The web monitor over real TCP on loopback: who gets in, what a session
// sees, hostile input, limits, the live WebSocket and the settings.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>
#include <memory>

#include "Arranque.h"
#include "Config.h"
#include "Diario.h"
#include "IniFile.h"
#include "MonitorWeb.h"
#include "Reloj.h"
#include "ReportesPrueba.h"
#include "SqlDialect.h"

namespace {

struct Respuesta
{
    int estado = 0; // 0: no answer
    QHash<QByteArray, QByteArray> cab; // lower-case names
    QByteArray cuerpo;
    bool cerrada = false;
};

// Sends crudo on a new connection and collects one whole answer, running the
// event loop meanwhile (the server lives in this thread).
Respuesta pide(quint16 puerto, const QByteArray& crudo, const QHostAddress& a = QHostAddress::LocalHost)
{
    Respuesta r;
    QTcpSocket s;
    s.connectToHost(a, puerto);
    QByteArray buf;
    bool escrito = false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 40000) {
        QTest::qWait(2);
        if (!escrito && s.state() == QAbstractSocket::ConnectedState) {
            s.write(crudo);
            escrito = true;
        }
        buf += s.readAll();
        const qsizetype fin = buf.indexOf("\r\n\r\n");
        if (fin >= 0 && r.estado == 0) {
            const QList<QByteArray> lineas = buf.left(fin).split('\n');
            r.estado = lineas.value(0).split(' ').value(1).toInt();
            for (qsizetype i = 1; i < lineas.size(); ++i) {
                const qsizetype d = lineas[i].indexOf(':');
                r.cab.insert(lineas[i].left(d).trimmed().toLower(), lineas[i].mid(d + 1).trimmed());
            }
        }
        if (r.estado && buf.size() >= fin + 4 + r.cab.value("content-length").toLongLong()) {
            r.cuerpo = buf.mid(fin + 4, r.cab.value("content-length").toLongLong());
            break;
        }
        if (escrito && s.state() == QAbstractSocket::UnconnectedState) {
            r.cerrada = true;
            break;
        }
    }
    return r;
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

qint64 auditorias(const QString& comando, const QString& resultado)
{
    return consultaValor(QStringLiteral("SELECT COUNT(*) FROM Comandos WHERE COMANDO = %1 AND RESULTADO LIKE %2")
                             .arg(SqlDialect::texto(comando), SqlDialect::texto(resultado + u'%')))
        .toLongLong();
}

} // namespace

class TstWeb : public QObject
{
    Q_OBJECT

    std::unique_ptr<InstalacionDePrueba> m_inst;
    std::unique_ptr<MonitorWeb> m_web;
    quint16 m_puerto = 0;

    // A program directory with two master passwords, operators of three
    // levels and 100 batch rows; the monitor on a free port of 127.0.0.1.
    void prepara(const QString& postgres = {}, const QString& claveApi = {})
    {
        m_web.reset();
        m_inst.reset();
        m_inst = std::make_unique<InstalacionDePrueba>(postgres);
        QVERIFY(m_inst->ok());
        qputenv("TOLVEX_HOME", m_inst->path().toLocal8Bit());
        QVERIFY(Config::GuardaConfig(QStringLiteral("Global"), QStringLiteral("Pass1"), QStringLiteral("opera"), true));
        QVERIFY(Config::GuardaConfig(QStringLiteral("Global"), QStringLiteral("Pass2"), QStringLiteral("super"), true));
        CDatos db;
        QVERIFY(db.AbrirBase(Programa::DataCSOperarios));
        for (const auto& [n, c, j] : {std::tuple{"ana", "Clave1", "Gerencia"}, std::tuple{"luis", "op", "Operador"},
                                      std::tuple{"sara", "sup", "Superior"}, std::tuple{"ines", "ins", "Instalador"}})
            QVERIFY(db.Ejecuta(QStringLiteral("INSERT INTO %1 (OPERADOR, PASSWORD, JERARQUIA) VALUES (?, ?, ?)")
                                   .arg(Programa::DataTbOperarios),
                               {QString::fromUtf8(n), Config::CodificaTexto(QString::fromUtf8(c)), QString::fromUtf8(j)}));
        QVERIFY(insertaFilas(100));
        ConfigWeb c;
        c.activo = true;
        c.claveApi = claveApi;
        m_web = std::make_unique<MonitorWeb>();
        QString error;
        QVERIFY2(m_web->inicia(c, &error), qPrintable(error));
        m_puerto = m_web->puerto();
    }

    QByteArray ingresa(const QString& nombre, const QString& clave)
    {
        const Respuesta r = pide(m_puerto, post(QStringLiteral("/ingreso"), form(nombre, clave)));
        return r.estado == 303 ? cookieDe(r) : QByteArray();
    }

    // A live page: a WebSocket on /ws/estado collecting what it is sent.
    std::unique_ptr<QWebSocket> abreWs(const QByteArray& cookie, QStringList* recibidos, int* cierre)
    {
        auto* ws = new QWebSocket;
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                         [recibidos](const QString& m) { recibidos->append(m); });
        QObject::connect(ws, &QWebSocket::disconnected, ws, [ws, cierre] { *cierre = ws->closeCode(); });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/estado").arg(m_puerto)));
        if (!cookie.isEmpty())
            req.setRawHeader("Cookie", cookie);
        ws->open(req);
        return std::unique_ptr<QWebSocket>(ws);
    }

private Q_SLOTS:
    void init() { prepara(); }
    void cleanup()
    {
        m_web.reset();
        m_inst.reset();
    }

    void sinSesionNadaResponde_data()
    {
        QTest::addColumn<QString>("ruta");
        QTest::addColumn<QByteArray>("cookie");
        for (const char* r : {"/", "/estacion", "/reportes", "/api/estado", "/api/pesadas", "/api/totales", "/api/hoy",
                              "/api/sesion", "/descargas/reporte.xlsx", "/descargas/listado.pdf",
                              "/recursos/estacion.js", "/recursos/reportes.js"}) {
            QTest::newRow(r) << QString::fromLatin1(r) << QByteArray();
            QTest::newRow((QByteArray(r) + " cookie inventada").constData())
                << QString::fromLatin1(r) << QByteArray("tolvex_sesion=" + QByteArray(64, 'a'));
        }
    }
    void sinSesionNadaResponde()
    {
        QFETCH(QString, ruta);
        QFETCH(QByteArray, cookie);
        const Respuesta r = pide(m_puerto, get(ruta, cookie));
        QVERIFY2(r.estado == 303 || r.estado == 401, qPrintable(QString::number(r.estado)));
        if (r.estado == 303)
            QCOMPARE(r.cab.value("location"), QByteArray("/ingreso"));
        QVERIFY(!r.cuerpo.contains("TICKET") && !r.cuerpo.contains("peso") && !r.cuerpo.contains("function"));
        // Only the sign-in page and its style sheet answer.
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/ingreso"))).estado, 200);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/recursos/estilo.css"))).estado, 200);
    }

    void ingreso_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<QString>("nivel"); // empty: refused; "-": master sign-in
        QTest::newRow("maestra de supervisores") << QStringLiteral("") << QStringLiteral("SUPER") << QStringLiteral("-");
        QTest::newRow("maestra de operarios") << QStringLiteral("") << QStringLiteral("opera") << QStringLiteral("-");
        QTest::newRow("propia, otra caja") << QStringLiteral("ana") << QStringLiteral("CLAVE1") << QStringLiteral("Gerencia");
        QTest::newRow("maestra de operarios con operario") << QStringLiteral("luis") << QStringLiteral("opera") << QStringLiteral("Operador");
        QTest::newRow("maestra de supervisores con operario") << QStringLiteral("ana") << QStringLiteral("super") << QStringLiteral("");
        QTest::newRow("equivocada") << QStringLiteral("ana") << QStringLiteral("clave2") << QStringLiteral("");
        QTest::newRow("vacía") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("nombre con SQL") << QStringLiteral("x' OR '1'='1") << QStringLiteral("x' OR '1'='1") << QStringLiteral("");
        QTest::newRow("espacios no se recortan") << QStringLiteral("") << QStringLiteral(" super") << QStringLiteral("");
    }
    void ingreso()
    {
        QFETCH(QString, nombre);
        QFETCH(QString, clave);
        QFETCH(QString, nivel);
        const Respuesta r = pide(m_puerto, post(QStringLiteral("/ingreso"), form(nombre, clave)));
        if (nivel.isEmpty()) {
            QCOMPARE(r.estado, 401);
            QVERIFY(!r.cab.contains("set-cookie"));
            QVERIFY(r.cuerpo.contains("Contraseña incorrecta. Vuelva a intentarlo"));
            QCOMPARE(auditorias(QStringLiteral("Ingreso web"), QStringLiteral("Rechazado")), 1);
            return;
        }
        QCOMPARE(r.estado, 303);
        const QByteArray sc = r.cab.value("set-cookie");
        QVERIFY(sc.contains("HttpOnly") && sc.contains("SameSite=Strict") && !sc.contains("Secure"));
        QVERIFY(QRegularExpression(QStringLiteral("^tolvex_sesion=[0-9a-f]{64}$"))
                    .match(QString::fromLatin1(cookieDe(r)))
                    .hasMatch());
        QCOMPARE(auditorias(QStringLiteral("Ingreso web"), QStringLiteral("Aceptado")), 1);
        const QJsonObject s = jsonDe(pide(m_puerto, get(QStringLiteral("/api/sesion"), cookieDe(r))));
        QCOMPARE(s.value(QStringLiteral("nivel")).toString(), nivel == u"-" ? QString() : nivel);
        // Two sign-ins never share a session.
        QVERIFY(ingresa(nombre, clave) != cookieDe(r));
        // Signing out ends the session for good.
        QCOMPARE(pide(m_puerto, post(QStringLiteral("/salir"), {}, "Cookie: " + cookieDe(r) + "\r\n")).estado, 303);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/estado"), cookieDe(r))).estado, 401);
    }

    void claveEquivocadaFrena()
    {
        // A wrong password on a connection of its own: its answer waits on a
        // timer; the failure is audited at once.
        const auto equivocada = [this](QTcpSocket& s, int fallos) {
            s.connectToHost(QHostAddress::LocalHost, m_puerto);
            QVERIFY(s.waitForConnected(5000));
            s.write(post(QStringLiteral("/ingreso"), form(QString(), QStringLiteral("mal"))));
            QTRY_COMPARE_WITH_TIMEOUT(
                auditorias(QStringLiteral("Ingreso web"), QStringLiteral("Rechazado: contraseña")), fallos, 10000);
        };
        QTcpSocket lento;
        equivocada(lento, 1);
        if (QTest::currentTestFailed())
            return;
        // Meanwhile the server answers at once, and the address's next try,
        // even with the right password, is not checked.
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/ingreso"))).estado, 200);
        const Respuesta r = pide(m_puerto, post(QStringLiteral("/ingreso"), form(QString(), QStringLiteral("super"))));
        QCOMPARE(r.estado, 429);
        QVERIFY(!r.cab.contains("set-cookie"));
        QCOMPARE(lento.bytesAvailable(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(lento.bytesAvailable() > 0, 10000);
        QVERIFY(lento.readAll().startsWith("HTTP/1.1 401"));
        QCOMPARE(auditorias(QStringLiteral("Ingreso web"), QStringLiteral("Rechazado: en espera")), 1);
        // A second failure doubles the wait, up to a ceiling.
        QTcpSocket otro;
        equivocada(otro, 2);
        if (QTest::currentTestFailed())
            return;
        Reloj::adelanta(1500);
        QCOMPARE(pide(m_puerto, post(QStringLiteral("/ingreso"), form(QString(), QStringLiteral("super")))).estado, 429);
        Reloj::adelanta(600);
        QCOMPARE(pide(m_puerto, post(QStringLiteral("/ingreso"), form(QString(), QStringLiteral("super")))).estado, 303);
        QCOMPARE(Frenos::demora(50), Frenos::demora(7));
    }

    void sesionVence()
    {
        // 30 minutes without a request end a session; each request renews it.
        const QByteArray c = ingresa(QStringLiteral("ana"), QStringLiteral("Clave1"));
        QStringList recibidos;
        int cierre = -1;
        const auto ws = abreWs(c, &recibidos, &cierre);
        QTRY_COMPARE_WITH_TIMEOUT(recibidos.size(), 1, 10000);
        const QString hoy = QStringLiteral("/api/pesadas?filas=5");
        const qint64 antes = jsonDe(pide(m_puerto, get(hoy, c))).value(QStringLiteral("cantidad")).toInteger();
        QVERIFY(insertaFilas(0, {FilaPrueba::de(500)}));
        Reloj::adelanta(29 * 60000);
        // The selection read a moment ago is read again once it is 5 s old.
        QCOMPARE(jsonDe(pide(m_puerto, get(hoy, c))).value(QStringLiteral("cantidad")).toInteger(), antes + 1);
        Reloj::adelanta(29 * 60000);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/sesion"), c)).estado, 200);
        QCOMPARE(cierre, -1);
        Reloj::adelanta(30 * 60000);
        QTRY_COMPARE_WITH_TIMEOUT(cierre, 4001, 10000);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/sesion"), c)).estado, 401);
    }

    void nivelesYReportes_data()
    {
        QTest::addColumn<QString>("nombre");
        QTest::addColumn<QString>("clave");
        QTest::addColumn<bool>("reportes");
        QTest::newRow("Operador") << QStringLiteral("luis") << QStringLiteral("op") << false;
        QTest::newRow("Superior") << QStringLiteral("sara") << QStringLiteral("sup") << false;
        QTest::newRow("Gerencia") << QStringLiteral("ana") << QStringLiteral("Clave1") << true;
        QTest::newRow("Instalador") << QStringLiteral("ines") << QStringLiteral("ins") << true;
        QTest::newRow("maestra") << QStringLiteral("") << QStringLiteral("super") << true;
    }
    void nivelesYReportes()
    {
        QFETCH(QString, nombre);
        QFETCH(QString, clave);
        QFETCH(bool, reportes);
        const QByteArray c = ingresa(nombre, clave);
        QVERIFY(!c.isEmpty());
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/estacion"), c)).estado, 200);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/estado"), c)).estado, 200);
        for (const char* r : {"/reportes", "/api/pesadas", "/api/totales", "/api/hoy", "/descargas/reporte.xlsx",
                              "/descargas/listado.pdf"}) {
            const Respuesta a = pide(m_puerto, get(QString::fromLatin1(r), c));
            QCOMPARE(a.estado, reportes ? 200 : 403);
            QCOMPARE(a.cuerpo.contains("cantidad") || a.cuerpo.startsWith("PK") || a.cuerpo.startsWith("%PDF") ||
                         a.cuerpo.contains("Pesadas de hoy"),
                     reportes);
        }
        QCOMPARE(auditorias(QStringLiteral("Exportación web"), QStringLiteral("Aceptado: 100 filas")), reportes ? 1 : 0);
        QCOMPARE(auditorias(QStringLiteral("Listado web"), QStringLiteral("Aceptado: 100 filas")), reportes ? 1 : 0);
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
        const QByteArray c = ingresa(QString(), QStringLiteral("super"));
        const auto cantidad = [&](const QString& consulta, int* estado = nullptr) {
            const Respuesta r = pide(m_puerto, get(QStringLiteral("/api/pesadas?") + consulta, c));
            if (estado)
                *estado = r.estado;
            return jsonDe(r).value(QStringLiteral("cantidad")).toInt(-1);
        };
        const auto q = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
        // Values that are only values: the quote matches a quote.
        QCOMPARE(cantidad(QStringLiteral("aux1=") + q(QStringLiteral("O'Brien"))), 20);
        QCOMPARE(cantidad(QStringLiteral("aux1=") + q(QStringLiteral("x' OR '1'='1"))), 0);
        QCOMPARE(cantidad(QStringLiteral("aux1=") + q(QStringLiteral("%' OR 1=1 --"))), 0);
        QCOMPARE(cantidad(QStringLiteral("aux2=") + q(QStringLiteral("'; DROP TABLE ") + Programa::DataTbReporte +
                                                       QStringLiteral("; --"))),
                 0);
        QCOMPARE(cantidad(QStringLiteral("aux1=a*")), 60); // Acme, abeto, abrojo
        // Ill-formed ranges and orders are refused, not passed on.
        for (const QString& malo : {QStringLiteral("ticketDesde=") + q(QStringLiteral("1 OR 1=1")),
                                    QStringLiteral("ticketHasta=") + q(QStringLiteral("5)--")),
                                    QStringLiteral("fechaDesde=") + q(QStringLiteral("2024-03-01' OR '1'='1")),
                                    QStringLiteral("orden=") + q(QStringLiteral("TICKET; DROP TABLE x")),
                                    QStringLiteral("orden=INFO"), QStringLiteral("filas=100000"),
                                    QStringLiteral("fechaDesde=2024-03-05&fechaHasta=2024-03-01")}) {
            int estado = 0;
            QVERIFY2(cantidad(malo, &estado) == -1 && estado == 400, qPrintable(malo));
        }
        QCOMPARE(consultaValor(QStringLiteral("SELECT COUNT(*) FROM ") + Programa::DataTbReporte).toInt(), 100);
        // The screen's filters together, with sorting and pages.
        const QJsonObject r = jsonDe(pide(
            m_puerto, get(QStringLiteral("/api/pesadas?ticketDesde=10&ticketHasta=60&fechaDesde=2024-03-02&"
                                         "fechaHasta=2024-03-03&totales=1&orden=TOTAL&filas=3&pagina=1"),
                          c)));
        QCOMPARE(r.value(QStringLiteral("cantidad")).toInt(), 8); // tickets 20, 25, ... 55
        const QJsonArray filas = r.value(QStringLiteral("filas")).toArray();
        QCOMPARE(filas.size(), 3);
        for (qsizetype i = 1; i < filas.size(); ++i)
            QVERIFY(filas[i - 1].toObject().value(QStringLiteral("TOTAL")).toDouble() <=
                    filas[i].toObject().value(QStringLiteral("TOTAL")).toDouble());
        const QJsonObject t = jsonDe(pide(
            m_puerto, get(QStringLiteral("/api/totales?ticketDesde=10&ticketHasta=60&fechaDesde=2024-03-02&"
                                         "fechaHasta=2024-03-03&totales=1"),
                          c)));
        double suma = 0;
        for (int i = 20; i <= 55; i += 5)
            suma += FilaPrueba::de(i).total;
        QCOMPARE(t.value(QStringLiteral("sumaTotales")).toDouble(), suma);
    }

    void limites_data()
    {
        QTest::addColumn<QByteArray>("crudo");
        QTest::addColumn<int>("estado");
        QTest::newRow("cuerpo grande") << post(QStringLiteral("/ingreso"), QByteArray(MonitorWeb::kMaxCuerpo + 1, 'a'))
                                       << 413;
        QTest::newRow("largo declarado")
            << QByteArray("POST /ingreso HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\nabc") << 413;
        QTest::newRow("por partes") << QByteArray("POST /ingreso HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                  "5\r\nhola!\r\n0\r\n\r\n")
                                    << 411;
        QTest::newRow("cabecera grande")
            << QByteArray("GET /ingreso HTTP/1.1\r\nHost: x\r\nX-Relleno: " + QByteArray(MonitorWeb::kMaxCabecera, 'b') +
                          "\r\n\r\n")
            << 431;
    }
    void limites()
    {
        QFETCH(QByteArray, crudo);
        QFETCH(int, estado);
        const Respuesta r = pide(m_puerto, crudo);
        QCOMPARE(r.estado, estado);
        QCOMPARE(auditorias(QStringLiteral("Ingreso web"), QString()), 0);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/ingreso"))).estado, 200);
    }

    void cabecerasDeSeguridad()
    {
        const QByteArray c = ingresa(QString(), QStringLiteral("super"));
        for (const char* ruta : {"/ingreso", "/estacion", "/api/estado", "/no-existe"}) {
            const Respuesta r = pide(m_puerto, get(QString::fromLatin1(ruta), c));
            QCOMPARE(r.cab.value("x-content-type-options"), QByteArray("nosniff"));
            QVERIFY(r.cab.value("content-security-policy").contains("default-src 'none'"));
            QCOMPARE(r.cab.value("cache-control"), QByteArray("no-store"));
        }
        // A form posted from another site is refused.
        QCOMPARE(pide(m_puerto, post(QStringLiteral("/salir"), {}, "Cookie: " + c + "\r\nOrigin: http://otro.example\r\n"))
                     .estado,
                 403);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/estado"), c)).estado, 200);
    }

    void claveApi()
    {
        prepara({}, QStringLiteral("0123456789abcdef-erp"));
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/totales"), {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado,
                 200);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/pesadas"), {}, "Authorization: Bearer 0123456789abcdef-erp\r\n"))
                     .estado,
                 200);
        // The key opens the API only, and a wrong one slows the address down.
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/estacion"), {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado,
                 303);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/totales"), {}, "X-Clave-Api: 0123456789abcdef-erq\r\n")).estado,
                 401);
        QCOMPARE(pide(m_puerto, get(QStringLiteral("/api/totales"), {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado,
                 429);
    }

    void enVivo()
    {
        const QByteArray c = ingresa(QStringLiteral("luis"), QStringLiteral("op"));
        QStringList sinSesion, conSesion;
        int cierreSin = -1, cierreCon = -1;
        const auto w1 = abreWs("tolvex_sesion=" + QByteArray(64, '0'), &sinSesion, &cierreSin);
        const auto w2 = abreWs(c, &conSesion, &cierreCon);
        QTRY_COMPARE_WITH_TIMEOUT(cierreSin, int(QWebSocketProtocol::CloseCodePolicyViolated), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(conSesion.size(), 1, 10000);
        LecturaPeso l;
        l.Peso = 1234;
        l.UlTotal = 5000;
        l.Modo = 2;
        l.Salidas = 0b10;
        l.Entradas = 0x80;
        l.CError = 60;
        const EstadoEstacion e = EstadoEstacion::desde(l, 0, {});
        QVERIFY(e.conectado);
        m_web->publica(e);
        QTRY_COMPARE_WITH_TIMEOUT(conSesion.size(), 2, 10000);
        QJsonObject m = QJsonDocument::fromJson(conSesion.last().toUtf8()).object().value(QStringLiteral("estado")).toObject();
        QCOMPARE(m.value(QStringLiteral("peso")).toDouble(), 1234.0);
        QCOMPARE(m.value(QStringLiteral("textoModo")).toString(), QStringLiteral("PESAJE"));
        QCOMPARE(m.value(QStringLiteral("textoError")).toString(), QStringLiteral("ERROR 60 - Ciclo Lento"));
        QCOMPARE(m.value(QStringLiteral("salidas")).toArray().at(1).toBool(), true);
        QCOMPARE(m.value(QStringLiteral("entradas")).toArray().at(7).toBool(), true);
        QVERIFY(m.value(QStringLiteral("vigente")).toBool());
        // A failed poll and a closed station are shown at once.
        LecturaPeso falla;
        falla.Peso = LecturaPeso::kSinRespuesta;
        m_web->publica(EstadoEstacion::desde(falla, 0, e));
        m_web->estacionCerrada();
        QTRY_COMPARE_WITH_TIMEOUT(conSesion.size(), 4, 10000);
        m = QJsonDocument::fromJson(conSesion.at(2).toUtf8()).object().value(QStringLiteral("estado")).toObject();
        QVERIFY(!m.value(QStringLiteral("vigente")).toBool());
        QCOMPARE(m.value(QStringLiteral("peso")).toDouble(), 1234.0);
        m = QJsonDocument::fromJson(conSesion.at(3).toUtf8()).object().value(QStringLiteral("estado")).toObject();
        QCOMPARE(m.value(QStringLiteral("motivo")).toString(), QStringLiteral("Estación cerrada"));
        QVERIFY(sinSesion.isEmpty());
        // A page opened now gets the trend of the last minutes.
        QStringList tarde;
        int cierreTarde = -1;
        const auto w3 = abreWs(c, &tarde, &cierreTarde);
        QTRY_COMPARE_WITH_TIMEOUT(tarde.size(), 1, 10000);
        QCOMPARE(QJsonDocument::fromJson(tarde.first().toUtf8()).object().value(QStringLiteral("tendencia")).toArray().size(),
                 1);
    }

    void lecturaVieja()
    {
        // An open station whose polls stop coming: after 3 s the page says so.
        QStringList r;
        int cierre = -1;
        const auto ws = abreWs(ingresa(QStringLiteral("luis"), QStringLiteral("op")), &r, &cierre);
        QTRY_COMPARE_WITH_TIMEOUT(r.size(), 1, 10000);
        LecturaPeso l;
        l.Peso = 10;
        m_web->publica(EstadoEstacion::desde(l, 0, {}));
        QTRY_COMPARE_WITH_TIMEOUT(r.size(), 2, 10000);
        Reloj::adelanta(1000);
        QTest::qWait(1100); // two rounds of the monitor's watch, under 3 s in all
        QCOMPARE(r.size(), 2);
        Reloj::adelanta(2000);
        QTRY_COMPARE_WITH_TIMEOUT(r.size(), 3, 10000);
        const QJsonObject m = QJsonDocument::fromJson(r.last().toUtf8()).object().value(QStringLiteral("estado")).toObject();
        QVERIFY(!m.value(QStringLiteral("vigente")).toBool());
        QCOMPARE(m.value(QStringLiteral("motivo")).toString(), QStringLiteral("Sin respuesta del indicador"));
    }

    void soloDondeSeConfigura()
    {
        // Bound to 127.0.0.1: another loopback address finds nobody.
        QTcpSocket s;
        s.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), m_puerto);
        QVERIFY(!s.waitForConnected(3000));
        // A port already taken: a clear message and no monitor.
        ConfigWeb c = ConfigWeb::desde(QString::number(m_puerto), QStringLiteral("127.0.0.1"), {}, {}, {}, {});
        MonitorWeb otro;
        QString error;
        QVERIFY(!otro.inicia(c, &error));
        QVERIFY2(error.contains(QString::number(m_puerto)), qPrintable(error));
    }

    void configuracion_data()
    {
        QTest::addColumn<QString>("puerto");
        QTest::addColumn<QString>("direccion");
        QTest::addColumn<QString>("certificado");
        QTest::addColumn<QString>("error");
        QTest::newRow("letras") << QStringLiteral("ochenta") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("no es válido");
        QTest::newRow("cero") << QStringLiteral("0") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("no es válido");
        QTest::newRow("grande") << QStringLiteral("70000") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("no es válido");
        QTest::newRow("dirección") << QStringLiteral("8080") << QStringLiteral("999.1.1.1") << QStringLiteral("") << QStringLiteral("dirección");
        QTest::newRow("sin certificado") << QStringLiteral("8080") << QStringLiteral("") << QStringLiteral("no-existe.pem") << QStringLiteral("no se puede leer");
    }
    void configuracion()
    {
        QFETCH(QString, puerto);
        QFETCH(QString, direccion);
        QFETCH(QString, certificado);
        QFETCH(QString, error);
        IniFile ini;
        QVERIFY(ini.load(Config::rutaArchivo()));
        ini.setValue(QStringLiteral("Web"), QStringLiteral("Puerto"), puerto + u'.');
        if (!direccion.isEmpty())
            ini.setValue(QStringLiteral("Web"), QStringLiteral("Direccion"), direccion + u'.');
        if (!certificado.isEmpty()) {
            ini.setValue(QStringLiteral("Web"), QStringLiteral("Certificado"), certificado + u'.');
            ini.setValue(QStringLiteral("Web"), QStringLiteral("Clave"), certificado + u'.');
        }
        QVERIFY(ini.save(Config::rutaArchivo()));
        QVERIFY(ConfigWeb::lee().error.contains(error));
        // The program goes on without the monitor and says why in its error log.
        QVERIFY(!Arranque::iniciaMonitor());
        QVERIFY(QString::fromLatin1(leeArchivo(m_inst->file(Diario::kLog))).contains(error));
    }

    void instalacionEscribePuerto()
    {
        // Written into the settings file that is already there.
        Instalacion inst;
        inst.directorio = m_inst->path();
        inst.web = 8123;
        QVERIFY2(inst.ejecutar(), qPrintable(inst.error));
        const ConfigWeb c = ConfigWeb::lee();
        QVERIFY(c.activo && c.error.isEmpty());
        QCOMPARE(c.puerto, quint16(8123));
        QCOMPARE(c.direccion, QHostAddress(QHostAddress::LocalHost));
        QVERIFY(!Programa::DataCSReporte.isEmpty());
    }

    void https()
    {
        const QString cert = m_inst->file(QStringLiteral("web.pem")), clave = m_inst->file(QStringLiteral("web.key"));
        QProcess p;
        p.start(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                            clave, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                                            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            QSKIP("openssl no está disponible para crear un certificado");
        ConfigWeb c = ConfigWeb::desde(QStringLiteral("18160"), {}, QStringLiteral("web.pem"), QStringLiteral("web.key"), {}, {});
        QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
        m_web = std::make_unique<MonitorWeb>();
        QString error;
        QVERIFY2(m_web->inicia(c, &error), qPrintable(error));
        QSslSocket s;
        s.setPeerVerifyMode(QSslSocket::VerifyNone);
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_web->puerto());
        QTRY_VERIFY_WITH_TIMEOUT(s.isEncrypted(), 10000);
        s.write(post(QStringLiteral("/ingreso"), form(QString(), QStringLiteral("super"))));
        QByteArray buf;
        QTRY_VERIFY_WITH_TIMEOUT((buf += s.readAll()).contains("\r\n\r\n"), 10000);
        QVERIFY(buf.startsWith("HTTP/1.1 303"));
        QVERIFY(buf.contains("; Secure") && buf.contains("Strict-Transport-Security"));
        // Plain HTTP on the TLS port gets nothing.
        QVERIFY(pide(m_web->puerto(), get(QStringLiteral("/ingreso"))).estado == 0);
    }
};

QTEST_MAIN(TstWeb)
#include "tst_web.moc"
