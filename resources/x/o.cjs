/* Velloran's skin: a Qt style sheet. Calm neutrals, one accent colour, generous spacing. */
QWidget#Form1 {
    background-color: #eef1f4;
    font-size: 10pt;
}
QGroupBox {
    border: 1px solid #c9d1d9;
    border-radius: 6px;
    margin-top: 14px;
    padding: 8px 6px 6px 6px;
    background-color: #f7f9fa;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 10px;
    padding: 0 4px;
    color: #33475b;
    font-weight: bold;
}
QPushButton {
    background-color: #ffffff;
    border: 1px solid #b8c2cc;
    border-radius: 5px;
    padding: 5px 12px;
    color: #1f2d3a;
}
QPushButton:hover {
    background-color: #e6f0f7;
    border-color: #2f6f9f;
}
QPushButton:pressed {
    background-color: #d3e4f1;
}
QPushButton:disabled {
    color: #9aa5b1;
}
QPushButton#PushButton7 {
    background-color: #1f7a4d;
    border-color: #17603c;
    color: #ffffff;
    font-weight: bold;
    padding: 8px 28px;
}
QPushButton#PushButton7:hover {
    background-color: #238a57;
}
QLineEdit, QComboBox {
    background-color: #ffffff;
    border: 1px solid #b8c2cc;
    border-radius: 4px;
    padding: 3px 5px;
    selection-background-color: #2f6f9f;
}
QLineEdit:focus, QComboBox:focus {
    border-color: #2f6f9f;
}
QLineEdit:disabled {
    background-color: #eef1f4;
    color: #9aa5b1;
}
QTreeWidget#ListView1 {
    background-color: #ffffff;
    border: 1px solid #b8c2cc;
    border-radius: 4px;
    alternate-background-color: #f5f8fa;
}
QHeaderView::section {
    background-color: #e3e8ed;
    border: none;
    border-bottom: 1px solid #c9d1d9;
    padding: 4px 6px;
    color: #33475b;
}
QTabWidget::pane {
    border: 1px solid #c9d1d9;
    border-radius: 6px;
    background-color: #f7f9fa;
    top: -1px;
}
QTabBar::tab {
    background-color: #e3e8ed;
    border: 1px solid #c9d1d9;
    border-bottom: none;
    border-top-left-radius: 5px;
    border-top-right-radius: 5px;
    padding: 6px 14px;
    margin-right: 2px;
    color: #33475b;
}
QTabBar::tab:selected {
    background-color: #f7f9fa;
    color: #1f2d3a;
    font-weight: bold;
}
QProgressBar {
    border: 1px solid #b8c2cc;
    border-radius: 4px;
    background-color: #ffffff;
    height: 12px;
}
QProgressBar::chunk {
    background-color: #1f7a4d;
    border-radius: 3px;
}
QLabel {
    background-color: transparent;
}
