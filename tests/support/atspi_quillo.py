"""What the accessibility-bus scripts of the tests and benches share: finding the showing main
windows ("Quillo") of an application and the nodes of a role below them."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401  (re-exported for the scripts)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def nodes_with_role(node, role):
    """The nodes of `role` below `node`, not looking inside one that was found."""
    if node.get_role() == role:
        yield node
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes_with_role(child, role)


def showing_main_windows(application):
    """The showing windows named "Quillo" of the application named `application`."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name().lower() != application.lower():
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() == "Quillo" and showing(window):
                yield window
