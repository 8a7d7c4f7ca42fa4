"""A python-dbusmock template: the part of GNOME's session manager (org.gnome.SessionManager)
that a client meets. RegisterClient makes the client's object (see client_path), on which the
test raises QueryEndSession and EndSession and the client answers with EndSessionResponse."""

BUS_NAME = "org.gnome.SessionManager"
MAIN_OBJ = "/org/gnome/SessionManager"
MAIN_IFACE = "org.gnome.SessionManager"
SYSTEM_BUS = False

CLIENT_IFACE = "org.gnome.SessionManager.ClientPrivate"


def client_path(app_id):
    """Each client's object, named after the application identifier it registered with."""
    return "/org/gnome/SessionManager/Client_" + "".join(
        c if c.isalnum() else "_" for c in app_id)


def load(mock, parameters):
    del parameters
    mock.AddMethods(MAIN_IFACE, [
        ("RegisterClient", "ss", "o",
         "path = '/org/gnome/SessionManager/Client_' + ''.join("
         "c if c.isalnum() else '_' for c in args[0])\n"
         f"self.AddObject(path, '{CLIENT_IFACE}', {{}}, [('EndSessionResponse', 'bs', '', '')])"
         " if path not in objects else None\n"
         "ret = dbus.ObjectPath(path)"),
        ("UnregisterClient", "o", "", ""),
    ])
