"""The stand-in engine of the launcher's tests and demo runs."""
__version__ = "0.4.2"
