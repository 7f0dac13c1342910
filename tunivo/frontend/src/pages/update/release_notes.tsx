// One version's notes, drawn as text: line breaks are kept, markup is not.
import { Descriptions, Typography } from "antd";
import { intlFN } from "../../app/lang";
import type { ReleaseNote } from "./versions";

const textStyle = { whiteSpace: "pre-line" as const, wordBreak: "break-word" as const };

export function ReleaseNotes({ note }: { note: ReleaseNote }) {
  return (
    <div data-testid="release-notes" data-version={note.version}>
      <Descriptions size="small" column={1}>
        <Descriptions.Item label={intlFN("update.version.releasedAt")}>{note.createdAt}</Descriptions.Item>
        <Descriptions.Item label={intlFN("update.version.notes")}>
          <span style={textStyle} data-testid="release-description">
            {note.description}
          </span>
        </Descriptions.Item>
      </Descriptions>
      {note.lists
        .filter((l) => l.items.length > 0)
        .map((l) => (
          <div key={l.key}>
            <Typography.Text strong>{l.key}</Typography.Text>
            <ul style={{ margin: "4px 0 8px", paddingLeft: 20 }}>
              {l.items.map((item, i) => (
                <li key={i} style={textStyle}>
                  {item}
                </li>
              ))}
            </ul>
          </div>
        ))}
    </div>
  );
}
