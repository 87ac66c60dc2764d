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
    return consultaValor(u"SELECT COUNT(*) FROM Comandos WHERE COMANDO = %1 AND RESULTADO LIKE %2"_s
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
        QVERIFY(Config::GuardaConfig(u"Global"_s, u"Pass1"_s, u"opera"_s, true));
        QVERIFY(Config::GuardaConfig(u"Global"_s, u"Pass2"_s, u"super"_s, true));
        CDatos db;
        QVERIFY(db.AbrirBase(Programa::DataCSOperarios));
        for (const auto& [n, c, j] : {std::tuple{"ana", "Clave1", "Gerencia"}, std::tuple{"luis", "op", "Operador"},
                                      std::tuple{"sara", "sup", "Superior"}, std::tuple{"ines", "ins", "Instalador"}})
            QVERIFY(db.Ejecuta(u"INSERT INTO %1 (OPERADOR, PASSWORD, JERARQUIA) VALUES (?, ?, ?)"_s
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
        const Respuesta r = pide(post(u"/ingreso"_s, form(nombre, clave)));
        return r.estado == 303 ? cookieDe(r) : QByteArray();
    }

    // One request to the monitor under test.
    Respuesta pide(const QByteArray& crudo) const { return ::pide(m_puerto, crudo); }

    // A live page: a WebSocket on /ws/estado, what it was sent and its close code.
    struct EnVivo
    {
        QStringList recibidos;
        int cierre = -1;
        QWebSocket ws;
    };
    std::unique_ptr<EnVivo> abreWs(const QByteArray& cookie)
    {
        auto v = std::make_unique<EnVivo>();
        EnVivo* p = v.get();
        QObject::connect(&p->ws, &QWebSocket::textMessageReceived, &p->ws,
                         [p](const QString& m) { p->recibidos << m; });
        QObject::connect(&p->ws, &QWebSocket::disconnected, &p->ws, [p] { p->cierre = p->ws.closeCode(); });
        QNetworkRequest req(QUrl(u"ws://127.0.0.1:%1/ws/estado"_s.arg(m_puerto)));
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
        const Respuesta r = pide(get(ruta, cookie));
        QVERIFY2(r.estado == 303 || r.estado == 401, qPrintable(QString::number(r.estado)));
        if (r.estado == 303)
            QCOMPARE(r.cab.value("location"), QByteArray("/ingreso"));
        QVERIFY(!r.cuerpo.contains("TICKET") && !r.cuerpo.contains("peso") && !r.cuerpo.contains("function"));
        // Only the sign-in page and its style sheet answer.
        QCOMPARE(pide(get(u"/ingreso"_s)).estado, 200);
        QCOMPARE(pide(get(u"/recursos/estilo.css"_s)).estado, 200);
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

    void claveEquivocadaFrena()
    {
        // A wrong password on a connection of its own: its answer waits on a
        // timer; the failure is audited at once.
        const auto equivocada = [this](QTcpSocket& s, int fallos) {
            s.connectToHost(QHostAddress::LocalHost, m_puerto);
            return s.waitForConnected(5000) && s.write(post(u"/ingreso"_s, form(QString(), u"mal"_s))) > 0 &&
                   QTest::qWaitFor([&] { return auditorias(u"Ingreso web"_s, u"Rechazado: contraseña"_s) == fallos; },
                                   10000);
        };
        QTcpSocket lento;
        QVERIFY(equivocada(lento, 1));
        // Meanwhile the server answers at once, and the address's next try,
        // even with the right password, is not checked.
        QCOMPARE(pide(get(u"/ingreso"_s)).estado, 200);
        const Respuesta r = pide(post(u"/ingreso"_s, form(QString(), u"super"_s)));
        QCOMPARE(r.estado, 429);
        QVERIFY(!r.cab.contains("set-cookie"));
        QCOMPARE(lento.bytesAvailable(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(lento.bytesAvailable() > 0, 10000);
        QVERIFY(lento.readAll().startsWith("HTTP/1.1 401"));
        QCOMPARE(auditorias(u"Ingreso web"_s, u"Rechazado: en espera"_s), 1);
        // A second failure doubles the wait, up to a ceiling.
        QTcpSocket otro;
        QVERIFY(equivocada(otro, 2));
        Reloj::adelanta(1500);
        QCOMPARE(pide(post(u"/ingreso"_s, form(QString(), u"super"_s))).estado, 429);
        Reloj::adelanta(600);
        QCOMPARE(pide(post(u"/ingreso"_s, form(QString(), u"super"_s))).estado, 303);
        QCOMPARE(Frenos::demora(50), Frenos::demora(7));
    }

    void sesionVence()
    {
        // 30 minutes without a request end a session; each request renews it.
        const QByteArray c = ingresa(u"ana"_s, u"Clave1"_s);
        const auto ws = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, 10000);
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
        QTRY_COMPARE_WITH_TIMEOUT(ws->cierre, 4001, 10000);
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
        // Ill-formed ranges and orders are refused, not passed on.
        for (const QString& malo :
             {u"ticketDesde="_s + q(u"1 OR 1=1"_s), u"ticketHasta="_s + q(u"5)--"_s),
              u"fechaDesde="_s + q(u"2024-03-01' OR '1'='1"_s), u"orden="_s + q(u"TICKET; DROP TABLE x"_s),
              u"orden=INFO"_s, u"filas=100000"_s, u"fechaDesde=2024-03-05&fechaHasta=2024-03-01"_s}) {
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
        // The key opens the API only, and a wrong one slows the address down.
        QCOMPARE(pide(get(u"/estacion"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado, 303);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erq\r\n")).estado, 401);
        QCOMPARE(pide(get(u"/api/totales"_s, {}, "X-Clave-Api: 0123456789abcdef-erp\r\n")).estado, 429);
    }

    void enVivo()
    {
        const QByteArray c = ingresa(u"luis"_s, u"op"_s);
        const auto sinSesion = abreWs("tolvex_sesion=" + QByteArray(64, '0'));
        const auto conSesion = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(sinSesion->cierre, int(QWebSocketProtocol::CloseCodePolicyViolated), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(conSesion->recibidos.size(), 1, 10000);
        const LecturaPeso l{.Peso = 1234, .CError = 60, .UlTotal = 5000, .Modo = 2, .Salidas = 0b10, .Entradas = 0x80};
        const EstadoEstacion e = EstadoEstacion::desde(l, 0, {});
        QVERIFY(e.conectado);
        m_web->publica(e);
        QTRY_COMPARE_WITH_TIMEOUT(conSesion->recibidos.size(), 2, 10000);
        const QJsonObject m = estadoDe(conSesion->recibidos.last());
        QCOMPARE((QVariantList{m[u"peso"_s].toDouble(), m[u"textoModo"_s].toString(), m[u"textoError"_s].toString(),
                               m[u"salidas"_s].toArray().at(1).toBool(), m[u"entradas"_s].toArray().at(7).toBool(),
                               m[u"vigente"_s].toBool()}),
                 (QVariantList{1234.0, u"PESAJE"_s, u"ERROR 60 - Ciclo Lento"_s, true, true, true}));
        // A failed poll and a closed station are shown at once.
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = LecturaPeso::kSinRespuesta}, 0, e));
        m_web->estacionCerrada();
        QTRY_COMPARE_WITH_TIMEOUT(conSesion->recibidos.size(), 4, 10000);
        const QJsonObject fallida = estadoDe(conSesion->recibidos.at(2));
        QVERIFY(!fallida[u"vigente"_s].toBool());
        QCOMPARE(fallida[u"peso"_s].toDouble(), 1234.0);
        QCOMPARE(estadoDe(conSesion->recibidos.at(3)).value(u"motivo"_s).toString(), u"Estación cerrada"_s);
        QVERIFY(sinSesion->recibidos.isEmpty());
        // A page opened now gets the trend of the last minutes.
        const auto tarde = abreWs(c);
        QTRY_COMPARE_WITH_TIMEOUT(tarde->recibidos.size(), 1, 10000);
        const QJsonObject primero = QJsonDocument::fromJson(tarde->recibidos.first().toUtf8()).object();
        QCOMPARE(primero.value(u"tendencia"_s).toArray().size(), 1);
    }

    void lecturaVieja()
    {
        // An open station whose polls stop coming: after 3 s the page says so.
        const auto ws = abreWs(ingresa(u"luis"_s, u"op"_s));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 1, 10000);
        m_web->publica(EstadoEstacion::desde(LecturaPeso{.Peso = 10}, 0, {}));
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 2, 10000);
        Reloj::adelanta(1000);
        QTest::qWait(1100); // two rounds of the monitor's watch, under 3 s in all
        QCOMPARE(ws->recibidos.size(), 2);
        Reloj::adelanta(2000);
        QTRY_COMPARE_WITH_TIMEOUT(ws->recibidos.size(), 3, 10000);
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
        QTRY_VERIFY_WITH_TIMEOUT(s.isEncrypted(), 10000);
        s.write(post(u"/ingreso"_s, form(QString(), u"super"_s)));
        QByteArray buf;
        QTRY_VERIFY_WITH_TIMEOUT((buf += s.readAll()).contains("\r\n\r\n"), 10000);
        QVERIFY(buf.startsWith("HTTP/1.1 303"));
        QVERIFY(buf.contains("; Secure") && buf.contains("Strict-Transport-Security"));
        // Plain HTTP on the TLS port gets nothing.
        QVERIFY(::pide(m_web->puerto(), get(u"/ingreso"_s)).estado == 0);
    }
};

QTEST_MAIN(TstWeb)
#include "tst_web.moc"
