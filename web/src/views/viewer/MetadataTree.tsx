import { useShared } from '../../context';
import { metadata_nodes, type MetadataNode } from './metadata';

function Nodes({ nodes }: { nodes: MetadataNode[] }) {
  return (
    <>
      {nodes.map((node) =>
        node.kind === 'group' ? (
          <div key={node.key} className="flex flex-col">
            <div className="metadata-key pt-2 font-semibold text-default-600">{node.label}</div>
            <div className="pl-4">
              <Nodes nodes={node.children} />
            </div>
          </div>
        ) : (
          <div key={node.key} className="flex gap-2 pl-2 text-small">
            <span className="metadata-key shrink-0 text-default-500">{node.label}:</span>
            <span className="metadata-data select-text break-all">{node.value}</span>
          </div>
        ),
      )}
    </>
  );
}

// Metadata as text rows, groups as headers; the facts shown elsewhere on the page are left out.
export default function MetadataTree({ data }: { data: unknown }) {
  const { T } = useShared();
  return (
    <div aria-label="Metadata" className="flex flex-col">
      <Nodes nodes={metadata_nodes(data, T)} />
    </div>
  );
}
